#include "library/catalog_writer.h"

#include "core/app_log.h"
#include "core/catalog_file.h"
#include "core/derived.h"
#include "core/formats.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/text.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <unordered_map>

namespace vel {

bool is_runtime_field_name(std::string_view key)
{
    for (const char* name : RUNTIME_FIELDS)
        if (key == name)
            return true;
    return false;
}

namespace {

bool is_document_change(const CatalogChange& change)
{
    return change.aliases.empty() && !change.new_record.is_object() && !change.document_fields.empty();
}

} // namespace

int apply_catalog_changes(Json& document, const std::vector<CatalogChange>& changes, const std::string& reason)
{
    if (changes.empty())
        return 0;
    auto list = document.find("records");
    if (list == document.end() && document.is_object()) {
        // A catalog made for an import starts without records.
        for (const CatalogChange& change : changes)
            if (change.new_record.is_object()) {
                document["records"] = Json::array();
                list = document.find("records");
                break;
            }
    }
    if (list == document.end() || !list->is_array())
        return 0;
    // alias -> the changes naming it, in queue order
    std::unordered_map<std::string, std::vector<std::size_t>> by_alias;
    for (std::size_t i = 0; i < changes.size(); ++i)
        for (const std::string& alias : changes[i].aliases)
            by_alias[alias].push_back(i);
    std::vector<bool> used(changes.size(), false);
    int changed = 0;
    std::vector<std::size_t> hits;
    for (Json& stored : *list) {
        if (!stored.is_object())
            continue;
        hits.clear();
        for (const std::string& alias : record_identity_aliases(stored)) {
            const auto found = by_alias.find(alias);
            if (found != by_alias.end())
                hits.insert(hits.end(), found->second.begin(), found->second.end());
        }
        if (hits.empty())
            continue;
        std::sort(hits.begin(), hits.end());
        hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
        bool touched = false;
        for (const std::size_t i : hits) {
            const CatalogChange& change = changes[i];
            if (change.first_match_only && used[i])
                continue;
            used[i] = true;
            if (change.new_record.is_object() && change.fields.empty())
                continue; // an addition whose record is there already
            touched = true;
            for (const auto& [key, value] : change.fields.items()) {
                if (is_runtime_field_name(key))
                    continue; // in memory only
                if (value.is_null())
                    stored.erase(key);
                else
                    stored[key] = value;
            }
        }
        if (touched)
            ++changed;
    }
    // Additions whose record is not there yet (matched by their own aliases,
    // so two files with one title stay two records).
    Json document_fields = Json::object();
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const CatalogChange& change = changes[i];
        if (used[i] || !change.new_record.is_object())
            continue;
        list->push_back(change.new_record);
        for (const auto& [key, value] : change.document_fields.items())
            document_fields[key] = value;
        ++changed;
    }
    // Changes of the document alone (a time stamp of the last edit).
    bool document_edit = false;
    for (const CatalogChange& change : changes)
        if (is_document_change(change)) {
            for (const auto& [key, value] : change.document_fields.items())
                document_fields[key] = value;
            document_edit = true;
        }
    if (changed == 0 && !document_edit)
        return 0;
    // A new top-level key moves the members: `list` is not used after this.
    document["tracks"] = list->size();
    for (const auto& [key, value] : document_fields.items())
        document[key] = value;
    document["last_gui_edit"] = local_now_text();
    if (!reason.empty())
        document["last_gui_edit_reason"] = reason;
    return changed;
}

CatalogWriter::CatalogWriter(BackgroundJobs& jobs, QObject* parent) : QObject(parent), jobs_(jobs)
{
    // Clicks in quick succession become one rewrite.
    gather_.setSingleShot(true);
    gather_.setInterval(250);
    connect(&gather_, &QTimer::timeout, this, [this] { start_write(); });
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, [this] { start_write(); });
}

CatalogWriter::~CatalogWriter() = default;

void CatalogWriter::queue(const fs::path& catalog, std::vector<CatalogChange> changes, const std::string& reason,
                          bool rebuild, std::function<void()> on_written)
{
    if (changes.empty() && !rebuild && !on_written)
        return;
    // One batch per catalog (a folder change may leave changes of the old one).
    Batch* batch = nullptr;
    for (Batch& existing : pending_)
        if (existing.catalog == catalog)
            batch = &existing;
    if (!batch) {
        pending_.push_back(Batch{catalog, {}, {}, false});
        batch = &pending_.back();
    }
    for (CatalogChange& change : changes)
        batch->changes.push_back(std::move(change));
    if (!reason.empty())
        batch->reason = reason;
    batch->rebuild = batch->rebuild || rebuild;
    if (on_written)
        batch->on_written.push_back(std::move(on_written));
    if (!writing_ && !gather_.isActive() && !retry_.isActive())
        gather_.start();
}

bool CatalogWriter::idle() const { return pending_.empty() && !writing_; }

void CatalogWriter::start_write()
{
    if (writing_ || pending_.empty())
        return;
    gather_.stop();
    retry_.stop();
    writing_ = true;
    Batch batch = std::move(pending_.front());
    pending_.erase(pending_.begin());
    auto shared = std::make_shared<Batch>(std::move(batch));
    struct Outcome {
        bool ok = false;
        int changed = 0;
        std::string error;
    };
    jobs_.run(
        this,
        [shared](const CancelToken&) {
            Outcome outcome;
            try {
                std::error_code ec;
                const bool adds = std::any_of(shared->changes.begin(), shared->changes.end(),
                                              [](const CatalogChange& c) { return c.new_record.is_object(); });
                const auto change = [&](Json& document) {
                    outcome.changed = apply_catalog_changes(document, shared->changes, shared->reason);
                    return outcome.changed > 0 || std::any_of(shared->changes.begin(), shared->changes.end(),
                                                              is_document_change);
                };
                if (adds)
                    CatalogFile(shared->catalog).modify_or_create(change);
                else if (!shared->changes.empty() && fs::exists(shared->catalog, ec))
                    CatalogFile(shared->catalog).modify(change);
                outcome.ok = true;
            } catch (const std::exception& error) {
                outcome.error = error.what();
            } catch (...) {
                outcome.error = "unknown error";
            }
            return outcome;
        },
        [this, shared](Outcome outcome) { on_written(std::move(*shared), outcome.ok, outcome.changed, outcome.error); });
}

void CatalogWriter::on_written(Batch batch, bool ok, int changed, const std::string& error)
{
    writing_ = false;
    if (ok) {
        failures_in_row_ = 0;
        ++rewrites_;
        if (batch.rebuild && rebuild_)
            rebuild_();
        for (const auto& done : batch.on_written)
            done();
        emit written(changed);
    } else {
        // Put the changes back in front of what came meanwhile, so the order
        // of the user's edits holds.
        append_app_log("Katalog nicht geschrieben: " + path_to_utf8(batch.catalog) + ": " + error);
        Batch* later = nullptr;
        for (Batch& existing : pending_)
            if (existing.catalog == batch.catalog)
                later = &existing;
        if (later) {
            batch.changes.insert(batch.changes.end(), std::make_move_iterator(later->changes.begin()),
                                 std::make_move_iterator(later->changes.end()));
            batch.rebuild = batch.rebuild || later->rebuild;
            batch.on_written.insert(batch.on_written.end(), std::make_move_iterator(later->on_written.begin()),
                                    std::make_move_iterator(later->on_written.end()));
            if (!later->reason.empty())
                batch.reason = later->reason;
            *later = std::move(batch);
        } else {
            pending_.insert(pending_.begin(), std::move(batch));
        }
        ++failures_in_row_;
        emit failed(qs(error));
        // The lock may be held by a long generator run: back off, up to 30 s.
        retry_.start(std::min(30000, 1000 * (1 << std::min(failures_in_row_, 5))));
        return;
    }
    if (!pending_.empty())
        start_write();
}

void CatalogWriter::write_now()
{
    if (!writing_ && !retry_.isActive())
        start_write();
}

bool CatalogWriter::flush(int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    int attempts = 0;
    while (!idle()) {
        if (deadline.hasExpired())
            return false;
        if (!writing_) {
            if (++attempts > 3)
                return false;
            start_write();
        }
        QCoreApplication::sendPostedEvents(&jobs_);
        QCoreApplication::sendPostedEvents(this);
        QThread::msleep(5);
    }
    return true;
}

} // namespace vel
