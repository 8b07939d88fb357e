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

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <memory>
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

// The changes of one write, applied to the stored records one at a time and
// then to the document. Records may be given from several threads unless a
// change is for the first match only (which needs them in list order).
class ChangeApplier {
public:
    explicit ChangeApplier(const std::vector<CatalogChange>& changes)
        : changes_(changes), used_(std::make_unique<std::atomic<bool>[]>(changes.size()))
    {
        for (std::size_t i = 0; i < changes.size(); ++i) {
            used_[i] = false;
            for (const std::string& alias : changes[i].aliases)
                by_alias_[alias].push_back(i);
        }
    }

    bool any_first_match_only() const
    {
        return std::any_of(changes_.begin(), changes_.end(), [](const CatalogChange& c) { return c.first_match_only; });
    }
    bool any_addition() const
    {
        return std::any_of(changes_.begin(), changes_.end(), [](const CatalogChange& c) { return c.new_record.is_object(); });
    }

    // True when the stored record changed.
    bool apply(Json& stored)
    {
        if (!stored.is_object())
            return false;
        std::vector<std::size_t> hits;
        for (const std::string& alias : record_identity_aliases(stored)) {
            const auto found = by_alias_.find(alias);
            if (found != by_alias_.end())
                hits.insert(hits.end(), found->second.begin(), found->second.end());
        }
        if (hits.empty())
            return false;
        std::sort(hits.begin(), hits.end());
        hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
        bool touched = false;
        for (const std::size_t i : hits) {
            const CatalogChange& change = changes_[i];
            if (change.first_match_only && used_[i])
                continue;
            used_[i] = true;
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
        return touched;
    }

    // After the stored records (`changed` of them changed): appends to `list`
    // the additions no record matched and marks the document. `list` holds
    // the document's records or, when they were given apart, none of them
    // and `stored` counts them. Returns the number of records changed or
    // added, 0 leaving the document as it was unless a change is of the
    // document alone.
    int finish(Json& document, Json& list, std::size_t stored, int changed, const std::string& reason)
    {
        // Additions whose record is not there yet (matched by their own
        // aliases, so two files with one title stay two records).
        Json document_fields = Json::object();
        for (std::size_t i = 0; i < changes_.size(); ++i) {
            const CatalogChange& change = changes_[i];
            if (used_[i] || !change.new_record.is_object())
                continue;
            list.push_back(change.new_record);
            for (const auto& [key, value] : change.document_fields.items())
                document_fields[key] = value;
            ++changed;
        }
        // Changes of the document alone (a time stamp of the last edit).
        bool document_edit = false;
        for (const CatalogChange& change : changes_)
            if (is_document_change(change)) {
                for (const auto& [key, value] : change.document_fields.items())
                    document_fields[key] = value;
                document_edit = true;
            }
        if (changed == 0 && !document_edit)
            return 0;
        // A new top-level key moves the members: `list` is not used after this.
        document["tracks"] = stored + list.size();
        for (const auto& [key, value] : document_fields.items())
            document[key] = value;
        document["last_gui_edit"] = local_now_text();
        if (!reason.empty())
            document["last_gui_edit_reason"] = reason;
        return changed;
    }

private:
    const std::vector<CatalogChange>& changes_;
    std::unique_ptr<std::atomic<bool>[]> used_;
    // alias -> the changes naming it, in queue order
    std::unordered_map<std::string, std::vector<std::size_t>> by_alias_;
};

// The document's records list, made for an import that starts without one;
// null when there is none to change.
Json* records_list(Json& document, const ChangeApplier& applier)
{
    auto list = document.find("records");
    if (list == document.end() && document.is_object() && applier.any_addition()) {
        document["records"] = Json::array();
        list = document.find("records");
    }
    if (list == document.end() || !list->is_array())
        return nullptr;
    return &*list;
}

bool writes_anyway(const std::vector<CatalogChange>& changes)
{
    return std::any_of(changes.begin(), changes.end(), is_document_change);
}

} // namespace

int apply_catalog_changes(Json& document, const std::vector<CatalogChange>& changes, const std::string& reason)
{
    if (changes.empty())
        return 0;
    ChangeApplier applier(changes);
    Json* list = records_list(document, applier);
    if (!list)
        return 0;
    int changed = 0;
    for (Json& stored : *list)
        if (applier.apply(stored))
            ++changed;
    return applier.finish(document, *list, 0, changed, reason);
}

bool apply_catalog_changes_recordwise(const CatalogFile& catalog, const std::vector<CatalogChange>& changes,
                                      const std::string& reason, int* changed)
{
    ChangeApplier applier(changes);
    if (changes.empty() || applier.any_first_match_only())
        return false;
    std::atomic<int> records_changed{0};
    RecordwiseChange change;
    change.record = [&](Json& record) {
        if (applier.apply(record))
            ++records_changed;
    };
    change.rest = [&](Json& document, std::size_t stored) {
        *changed = 0;
        Json* list = records_list(document, applier);
        if (list)
            *changed = applier.finish(document, *list, stored, records_changed, reason);
        return *changed > 0 || writes_anyway(changes);
    };
    return catalog.modify_records(change);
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
                    return outcome.changed > 0 || writes_anyway(shared->changes);
                };
                const CatalogFile file(shared->catalog);
                // A record at a time where it can: the whole document of a
                // large catalog would take several times its size again.
                const bool exists = !shared->changes.empty() && fs::exists(shared->catalog, ec);
                const bool done =
                    exists && apply_catalog_changes_recordwise(file, shared->changes, shared->reason, &outcome.changed);
                if (!done && adds)
                    file.modify_or_create(change);
                else if (!done && exists)
                    file.modify(change);
                outcome.ok = true;
#ifdef __GLIBC__
                // The rewrite freed about the catalog's size in small blocks
                // on the worker threads' heaps, which glibc keeps; give the
                // whole free pages back, or every mark leaves the program
                // that much larger.
                malloc_trim(0);
#endif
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
