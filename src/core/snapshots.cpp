#include "core/snapshots.h"

#include "core/app_log.h"
#include "core/atomic_file.h"
#include "core/catalog_file.h"
#include "core/formats.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/json_reader.h"
#include "core/text.h"
#include "core/zip_archive.h"

#include <QChar>
#include <QCoreApplication>
#include <QRunnable>
#include <QString>
#include <QThreadPool>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

namespace vel {

namespace {

// Large enough for any catalog, database or export of ours; a member that
// unpacks to more is no file of ours.
constexpr std::uint64_t MAX_MEMBER_BYTES = 4ull << 30;
constexpr std::size_t MAX_DELTA_FIELD_NAMES = 12;

// Names handed out whose archive is not written yet: two snapshots in the
// same second must not pick the same free name while the first is still on
// the worker.
std::mutex& reserved_mutex()
{
    static std::mutex mutex;
    return mutex;
}
std::set<fs::path>& reserved_names()
{
    static std::set<fs::path> names;
    return names;
}

// One writer thread: archives are written in the order they were asked for,
// and memory holds at most the members of the ones waiting.
QThreadPool& archive_pool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(5000);
        // An archive still being written is finished when the application
        // object goes, before the program's statics (the log's among them).
        if (QCoreApplication::instance()) qAddPostRoutine([] { archive_pool().waitForDone(); });
        return p;
    }();
    return *pool;
}

bool is_plain_file(const fs::path& path)
{
    // Links are left out: an archive holds our own files, not what a link in
    // the cache folder points to.
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

std::string text_field(const Json& record, std::string_view key)
{
    const Json& value = field(record, key);
    if (value.is_null()) return {};
    if (value.is_string()) return value.get_ref<const std::string&>();
    return json_text(value);
}

// JSON values are equal whatever the order of object members.
bool json_equal(const Json& a, const Json& b)
{
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !json_equal(*it, *other)) return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!json_equal(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

SnapshotDeltaRow delta_row(const char* action, const Json& record)
{
    SnapshotDeltaRow row;
    row.action = action;
    row.title = text_field(record, "title");
    row.creator = text_field(record, "creator");
    row.added_at = text_field(record, "added_at");
    return row;
}

} // namespace

const std::vector<std::string>& backup_member_names()
{
    static const std::vector<std::string> names{
        "music_library.json", "music_library_curation.json", "velmora_settings.json", "music_library.sqlite",
        "music_library.html", "music_library.csv",           "music_library.txt",     "music_library.xml",
        "music_shortlist.csv", "music_shortlist_cli.txt"};
    return names;
}

const std::vector<std::string>& snapshot_member_names()
{
    static const std::vector<std::string> names{
        "music_library.json", "music_library.sqlite", "music_library_curation.json", "velmora_settings.json",
        "music_library.html", "music_library.csv",    "music_library.txt",           "music_library.xml",
        "music_shortlist.csv", "music_shortlist_cli.txt"};
    return names;
}

bool is_restorable_member(std::string_view base_name)
{
    const auto& names = backup_member_names();
    return std::find(names.begin(), names.end(), base_name) != names.end();
}

std::string safe_snapshot_reason(std::string_view reason)
{
    const QString text = qs(reason);
    QString out;
    int count = 0;
    for (const char32_t c : text.toUcs4()) {
        if (count == 40) break;
        if (QChar::isLetterOrNumber(c) || c == U'-' || c == U'_')
            out += QString::fromUcs4(&c, 1);
        else
            out += QLatin1Char('_');
        ++count;
    }
    return out.isEmpty() ? std::string("snapshot") : ss(out);
}

std::string backup_archive_name(std::string_view stamp) { return "velmora_backup_" + std::string(stamp) + ".zip"; }

std::string snapshot_archive_name(std::string_view stamp, std::string_view reason)
{
    return "catalog_" + std::string(stamp) + "_" + safe_snapshot_reason(reason) + ".zip";
}

fs::path reserve_archive_path(const fs::path& dir, const std::string& file_name)
{
    const std::string stem = ends_with(file_name, ".zip") ? file_name.substr(0, file_name.size() - 4) : file_name;
    std::lock_guard lock(reserved_mutex());
    for (int n = 1;; ++n) {
        const fs::path candidate = dir / path_from_utf8(n == 1 ? stem + ".zip" : stem + "_" + std::to_string(n) + ".zip");
        std::error_code ec;
        const bool taken = fs::symlink_status(candidate, ec).type() != fs::file_type::not_found;
        if (!taken && reserved_names().insert(candidate).second) return candidate;
    }
}

void release_archive_path(const fs::path& path)
{
    std::lock_guard lock(reserved_mutex());
    reserved_names().erase(path);
}

// ---- snapshots ----

std::optional<fs::path> create_catalog_snapshot(const std::string& reason)
{
    return create_catalog_snapshot(reason, {});
}

std::optional<fs::path> create_catalog_snapshot(const std::string& reason,
                                                std::function<void(const std::string& error)> done)
{
    fs::path target;
    try {
        const Paths& p = paths();
        if (p.snapshots_dir.empty()) throw std::runtime_error("no working folder");
        fs::create_directories(p.snapshots_dir);
        // The members as they are now, the catalog first: the caller is
        // about to change them. The catalog is read here; the others are
        // only opened, which holds their content as well because every
        // writer replaces them by a rename (and costs no time on this
        // thread for a large database or HTML file).
        std::vector<ZipEntry> entries;
        for (const std::string& name : snapshot_member_names()) {
            const fs::path file = p.cache_dir / name;
            if (!is_plain_file(file)) continue;
#ifndef _WIN32
            if (name != CATALOG_MEMBER) {
                entries.push_back(ZipEntry::from_opened_file(name, file, 1));
                continue;
            }
#endif
            // (Windows: an open file could not be replaced meanwhile, so
            // every member is read at once there.)
            std::string error;
            auto read = PaddedFile::read(file, &error);
            if (!read) throw std::runtime_error("cannot read " + path_to_utf8(file) + ": " + error);
            auto held = std::make_shared<PaddedFile>(std::move(*read));
            const std::string_view bytes = held->bytes();
            entries.push_back(ZipEntry::from_buffer(name, std::move(held), bytes, 1));
        }
        target = reserve_archive_path(p.snapshots_dir, snapshot_archive_name(local_now_stamp(), reason));
        // The temporary sibling is made here, so a folder that cannot be
        // written fails now and not later on the worker.
        auto probe = std::make_shared<AtomicFile>(target);
        probe->discard();
        auto payload = std::make_shared<std::vector<ZipEntry>>(std::move(entries));
        archive_pool().start([target, payload, done = std::move(done)] {
            std::string error;
            try {
                write_zip_archive(target, *payload);
                append_app_log("Katalog-Snapshot: " + path_to_utf8(target));
            } catch (const std::exception& e) {
                error = e.what();
                append_app_log("Katalog-Snapshot fehlgeschlagen: " + error);
            }
            payload->clear();
            release_archive_path(target);
            if (done) done(error);
        });
        return target;
    } catch (const std::exception& e) {
        if (!target.empty()) release_archive_path(target);
        append_app_log(std::string("Katalog-Snapshot fehlgeschlagen: ") + e.what());
        if (done) done(e.what());
    } catch (...) {
        if (!target.empty()) release_archive_path(target);
        append_app_log("Katalog-Snapshot fehlgeschlagen: unknown error");
        if (done) done("unknown error");
    }
    return std::nullopt;
}

bool wait_for_archive_writes(int timeout_ms) { return archive_pool().waitForDone(timeout_ms); }

// ---- backups ----

fs::path create_backup_archive()
{
    const Paths p = paths(); // a copy: this may run on a worker
    if (p.backups_dir.empty()) throw std::runtime_error("no working folder");
    fs::create_directories(p.backups_dir);
    std::vector<ZipEntry> entries;
    for (const std::string& name : backup_member_names()) {
        const fs::path file = p.cache_dir / name;
        if (is_plain_file(file)) entries.push_back(ZipEntry::from_file(name, file));
    }
    const fs::path target = reserve_archive_path(p.backups_dir, backup_archive_name(local_now_stamp()));
    try {
        write_zip_archive(target, entries);
    } catch (...) {
        release_archive_path(target);
        throw;
    }
    release_archive_path(target);
    append_app_log("Backup erstellt: " + path_to_utf8(target));
    return target;
}

// ---- restore ----

namespace {

std::vector<const ZipMember*> winning_members(const ZipReader& reader)
{
    // Later members win; the survivors keep their archive order.
    std::unordered_map<std::string, std::size_t> last;
    const auto& members = reader.members();
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::string base = zip_base_name(members[i].name);
        if (is_restorable_member(base)) last[base] = i;
    }
    std::vector<const ZipMember*> out;
    for (std::size_t i = 0; i < members.size(); ++i) {
        auto it = last.find(zip_base_name(members[i].name));
        if (it != last.end() && it->second == i) out.push_back(&members[i]);
    }
    return out;
}

} // namespace

std::vector<RestoreMember> restorable_members(const fs::path& archive)
{
    ZipReader reader(archive);
    std::vector<RestoreMember> out;
    for (const ZipMember* member : winning_members(reader)) out.push_back({zip_base_name(member->name), member->name});
    return out;
}

std::vector<std::string> restore_archive_members(const fs::path& archive, int lock_timeout_ms)
{
    const Paths p = paths(); // a copy: this runs on a worker
    std::optional<ZipReader> reader;
    try {
        reader.emplace(archive);
    } catch (const std::exception& e) {
        throw RestoreError(e.what(), {});
    }

    // Everything is read, checked and put beside its target first; a bad
    // member leaves every file as it was.
    struct Prepared {
        std::string base_name;
        std::unique_ptr<AtomicFile> file;
    };
    std::vector<Prepared> prepared;
    std::optional<Json> catalog;
    try {
        fs::create_directories(p.cache_dir);
        for (const ZipMember* member : winning_members(*reader)) {
            const std::string base = zip_base_name(member->name);
            std::string bytes = reader->read(*member, MAX_MEMBER_BYTES);
            if (ends_with(base, ".json")) {
                std::string error;
                auto document = parse_json_fast(bytes, &error);
                if (!document) throw std::runtime_error(member->name + ": invalid JSON (" + error + ")");
                if (!document->is_object()) throw std::runtime_error(member->name + ": not a JSON object");
                if (base == CATALOG_MEMBER) {
                    catalog = std::move(document);
                    continue;
                }
            }
            // A later member of the same name was dropped by winning_members.
            auto file = std::make_unique<AtomicFile>(p.cache_dir / path_from_utf8(base));
            file->write(bytes);
            prepared.push_back({base, std::move(file)});
        }
    } catch (const std::exception& e) {
        throw RestoreError(e.what(), {});
    }

    // The catalog first: it is the one that can be refused (its lock held by
    // a running generator), and then nothing has been replaced yet.
    std::vector<std::string> replaced;
    if (catalog) {
        try {
            CatalogFile(p.catalog).replace(*catalog, lock_timeout_ms);
        } catch (const std::exception& e) {
            throw RestoreError(e.what(), {});
        }
        replaced.push_back(CATALOG_MEMBER);
    }
    for (Prepared& item : prepared) {
        try {
            item.file->commit();
        } catch (const std::exception& e) {
            throw RestoreError(e.what(), replaced);
        }
        replaced.push_back(item.base_name);
    }
    return replaced;
}

// ---- reading snapshots and the delta report ----

std::vector<Json> load_snapshot_records(const fs::path& archive)
{
    ZipReader reader(archive);
    const ZipMember* member = reader.find(CATALOG_MEMBER);
    if (!member) {
        // A catalog kept in a folder of the archive; the last one, as a
        // restore would put that one in place.
        for (const ZipMember& candidate : reader.members())
            if (ends_with(candidate.name, std::string("/") + CATALOG_MEMBER)) member = &candidate;
    }
    if (!member) throw std::runtime_error("music_library.json fehlt im Snapshot");
    const std::string bytes = reader.read(*member, MAX_MEMBER_BYTES);
    std::string error;
    auto document = parse_json_fast(bytes, &error);
    if (!document) throw std::runtime_error(member->name + ": invalid JSON (" + error + ")");
    std::vector<Json> records;
    if (!document->is_object()) return records;
    auto it = document->find("records");
    if (it == document->end() || !it->is_array()) return records;
    records.reserve(it->size());
    for (Json& entry : *it)
        if (entry.is_object()) records.push_back(std::move(entry));
    return records;
}

std::map<std::string, Json> snapshot_record_map(const std::vector<Json>& records)
{
    std::map<std::string, Json> out;
    for (const Json& record : records) out.insert_or_assign(record_identity(record), record);
    return out;
}

std::vector<std::string> differing_fields(const Json& older, const Json& newer)
{
    std::set<std::string> names;
    for (auto it = older.begin(); older.is_object() && it != older.end(); ++it) names.insert(it.key());
    for (auto it = newer.begin(); newer.is_object() && it != newer.end(); ++it) names.insert(it.key());
    std::vector<std::string> out;
    for (const std::string& name : names)
        if (!json_equal(field(older, name), field(newer, name))) out.push_back(name);
    return out;
}

SnapshotDelta snapshot_delta(const std::vector<Json>& older, const std::vector<Json>& newer)
{
    const auto old_map = snapshot_record_map(older);
    const auto new_map = snapshot_record_map(newer);

    // Pairs by identity, then the rest by any shared alias: a record whose
    // identity hash moved with its file path is still the same track.
    std::map<std::string, std::pair<const Json*, const Json*>> both; // by the newer identity
    std::vector<std::string> only_new;
    std::set<std::string> only_old;
    for (const auto& [id, record] : old_map)
        if (!new_map.count(id)) only_old.insert(id);
    std::unordered_map<std::string, std::string> old_alias; // alias -> older identity
    for (const std::string& id : only_old)
        for (const std::string& alias : record_identity_aliases(old_map.at(id))) old_alias.emplace(alias, id);
    for (const auto& [id, record] : new_map) {
        auto same = old_map.find(id);
        if (same != old_map.end()) {
            both[id] = {&same->second, &record};
            continue;
        }
        const Json* partner = nullptr;
        for (const std::string& alias : record_identity_aliases(record)) {
            auto hit = old_alias.find(alias);
            if (hit != old_alias.end() && only_old.count(hit->second)) {
                partner = &old_map.at(hit->second);
                only_old.erase(hit->second);
                break;
            }
        }
        if (partner)
            both[id] = {partner, &record};
        else
            only_new.push_back(id);
    }

    SnapshotDelta delta;
    for (const std::string& id : only_new) delta.rows.push_back(delta_row("new", new_map.at(id)));
    delta.added = static_cast<int>(only_new.size());
    for (const std::string& id : only_old) delta.rows.push_back(delta_row("deleted", old_map.at(id)));
    delta.deleted = static_cast<int>(only_old.size());
    for (const auto& [id, pair] : both) {
        const auto names = differing_fields(*pair.first, *pair.second);
        if (names.empty()) continue;
        SnapshotDeltaRow row = delta_row("changed", *pair.second);
        const std::vector<std::string> shown(names.begin(),
                                             names.begin() + std::min(names.size(), MAX_DELTA_FIELD_NAMES));
        row.fields = join(shown, ", ");
        row.count = std::to_string(names.size());
        delta.rows.push_back(std::move(row));
        ++delta.changed;
    }
    return delta;
}

} // namespace vel
