/*
 * Finds records that older catalogs still hold and the current one lacks, and appends the chosen
 * ones to the current catalog. Sources are the catalogs of other installation folders and those
 * inside zip backups; each becomes an index entry of alias digests, remembered by file size and
 * time so that an unchanged source is not parsed again. The scan compares these digests with what
 * the catalog holds or has deleted, and loads a source's full document only when it has something
 * new. The merge then copies track files first and appends the records under the catalog's lock,
 * checking the aliases afresh. The remaining functions build tombstones and keep the list of
 * declined identities as JSON for the caller.
 */
#include "core/catalog_recovery.h"

#include "core/atomic_file.h"
#include "core/catalog_file.h"
#include "core/formats.h"
#include "core/json_reader.h"
#include "core/local_scan.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/snapshots.h"
#include "core/text.h"
#include "core/zip_archive.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <fstream>

namespace vel {

namespace {

// Big enough for any catalog a user has; a member claiming more is damage.
constexpr std::uint64_t MAX_CATALOG_BYTES = 4ull << 30;

// Local time as text, empty for a missing file. The year-first, zero-padded form makes text order
// equal time order, which catalog_recovery_source_rows relies on.
std::string modified_text(const fs::path& file)
{
    const QFileInfo info(path_qs(file));
    if (!info.exists()) return {};
    const QDateTime time = info.lastModified();
    return time.isValid() ? ss(time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))) : std::string();
}

// Says how the catalog bytes are reached: the file itself is the catalog, or it is a zip that
// holds the catalog as a member.
enum class SourceKind { folder, archive };

// The catalog bytes of a folder source or an archive; nothing when they
// cannot be read. Throws what the archive reader throws.
std::optional<PaddedFile> read_catalog_bytes(const fs::path& file, SourceKind kind)
{
    if (kind == SourceKind::folder) return PaddedFile::read(file);
    ZipReader reader(file);
    // Only the base name is compared, so the catalog is found in whichever folder of the archive
    // it lies; the first match in member order wins.
    for (const ZipMember& member : reader.members())
        if (zip_base_name(member.name) == CATALOG_MEMBER)
            return PaddedFile::from_bytes(reader.read(member, MAX_CATALOG_BYTES));
    return std::nullopt;
}

std::optional<Json> parse_catalog_document(std::string_view bytes)
{
    // A document that parses but is a list or a plain value at the top counts as unreadable too,
    // so callers can look up members without a check.
    auto document = parse_json_fast(bytes);
    if (!document || !document->is_object()) return std::nullopt;
    return document;
}

// The catalog document of a folder source or an archive; nothing when it
// cannot be read or is no JSON object.
std::optional<Json> read_catalog_document(const fs::path& file, SourceKind kind)
{
    // A damaged archive or failed read becomes "nothing" here, so one bad source cannot end the
    // scan of the others.
    try {
        const std::optional<PaddedFile> bytes = read_catalog_bytes(file, kind);
        if (!bytes) return std::nullopt;
        return parse_catalog_document(bytes->bytes());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The record objects of a document, in list order.
std::vector<const Json*> record_objects(const Json& document)
{
    // The pointers lead into `document`, which must outlive them and stay unchanged. Entries that
    // are not objects are left out, so a position here can differ from the position in the stored
    // list.
    std::vector<const Json*> out;
    const Json& list = field(document, "records");
    if (!list.is_array()) return out;
    out.reserve(list.size());
    for (const Json& entry : list)
        if (entry.is_object()) out.push_back(&entry);
    return out;
}

std::shared_ptr<RecoveryIndexEntry> unusable_entry(const FileStamp& stamp)
{
    // Only the stamp is filled in. Since entry_for remembers this entry as well, a damaged source
    // is not parsed on each scan but only once its size or time changes.
    auto entry = std::make_shared<RecoveryIndexEntry>();
    entry->size = stamp.size;
    entry->mtime_ns = stamp.mtime_ns;
    return entry;
}

// The entry of a source read a record at a time: the check runs while the
// loaded catalog is in memory, and the whole document of a large one would
// take several times as much again. Unusual shapes take the document, read
// anew (the record reader gives back the pages it is done with).
std::shared_ptr<const RecoveryIndexEntry> read_entry(const fs::path& file, SourceKind kind, const FileStamp& stamp)
{
    try {
        // The bytes live only inside this block, so they are released before the fallback below
        // reads the source a second time.
        const std::optional<PaddedFile> bytes = read_catalog_bytes(file, kind);
        if (!bytes) return unusable_entry(stamp);
        if (auto entry = read_recovery_index_entry(*bytes, stamp.size, stamp.mtime_ns)) return entry;
    } catch (const std::exception&) {
        // Out of memory or a damaged archive: the document decides below.
    }
    const std::optional<Json> document = read_catalog_document(file, kind);
    return document ? build_recovery_index_entry(*document, stamp.size, stamp.mtime_ns) : unusable_entry(stamp);
}

// The entry for `file` as it is now: known, or read and remembered.
std::shared_ptr<const RecoveryIndexEntry> entry_for(RecoveryIndex& index, const fs::path& file, SourceKind kind)
{
    // The stamp is taken before reading and compared again afterwards. Null is returned only when
    // the file cannot be stamped; a file that is there but unreadable gives an entry that is not
    // usable.
    const FileStamp stamp = file_stamp(file);
    if (!stamp.ok) return nullptr;
    if (auto known = index.find(file, stamp.size, stamp.mtime_ns)) return known;
    index.count_parse();
    std::shared_ptr<const RecoveryIndexEntry> entry = read_entry(file, kind, stamp);
    // A file that changed while it was read is read again next time.
    const FileStamp after = file_stamp(file);
    if (after.ok && after.size == stamp.size && after.mtime_ns == stamp.mtime_ns) index.put(file, entry);
    return entry;
}

fs::path resolved(const fs::path& path)
{
    // Makes two spellings of one path comparable: links and ".." are resolved as far as the path
    // exists, and the rest is tidied by text alone. Missing files are therefore accepted, and an
    // error falls back to the purely textual form.
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    fs::path out = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : out;
}

// `root` is the old installation's folder, against which relative local_path values are read.
// Archives have none, so their records are offered without a file to copy.
struct SourceFile {
    fs::path file;
    SourceKind kind;
    std::optional<fs::path> root;
};

// Folder catalogs other than the current one, then the archives below the
// backups folder, newest first.
std::vector<SourceFile> source_files()
{
    std::vector<SourceFile> out;
    const fs::path current = resolved(paths().catalog);
    std::error_code ec;
    for (const fs::path& root : recovery_roots()) {
        const fs::path file = root / "assets" / "music_cache" / CATALOG_MEMBER;
        // Both sides are resolved first, so the current catalog is not taken as a source of its
        // own when a root reaches it through a link or another spelling.
        if (!fs::is_regular_file(file, ec) || resolved(file) == current) continue;
        out.push_back({file, SourceKind::folder, root});
    }
    struct Archive {
        fs::path file;
        std::int64_t mtime_ns;
    };
    std::vector<Archive> archives;
    const fs::path backups = paths().backups_dir;
    if (fs::is_directory(backups, ec)) {
        fs::recursive_directory_iterator it(backups, fs::directory_options::skip_permission_denied, ec);
        for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
            // Errors of a single entry are kept apart from `ec`: a bad entry is only skipped,
            // while an error in `ec` ends the walk with the archives found so far.
            std::error_code entry_ec;
            if (!it->is_regular_file(entry_ec) || entry_ec) continue;
            if (to_lower(path_to_utf8(it->path().extension())) != ".zip") continue;
            const auto time = it->last_write_time(entry_ec);
            if (entry_ec) continue;
            archives.push_back({it->path(), mtime_ns_of(time)});
        }
    }
    // The order decides which version of a record is offered: the scan takes it from the first
    // source that holds it, so a newer backup wins over an older one, and folder catalogs win over
    // both.
    std::sort(archives.begin(), archives.end(), [](const Archive& a, const Archive& b) {
        if (a.mtime_ns != b.mtime_ns) return a.mtime_ns > b.mtime_ns;
        return a.file > b.file; // same second: the later name (a later stamp) first
    });
    for (const Archive& archive : archives) out.push_back({archive.file, SourceKind::archive, std::nullopt});
    return out;
}

RecoverySource source_of(const SourceFile& file, const RecoveryIndexEntry& entry)
{
    RecoverySource source;
    source.file = file.file;
    source.label = path_to_utf8(file.file);
    source.root = file.root;
    source.record_count = entry.record_count;
    source.modified = modified_text(file.file);
    return source;
}

bool any_known(const RecoveryIndexEntry& entry, std::size_t record, const std::unordered_set<std::uint64_t>& known)
{
    // The digests of all records lie in one flat list, and ends[i] is one past the last digest of
    // record i. With ends {2, 5}, record 0 owns digests 0 and 1, and record 1 owns 2 to 4. Equal
    // neighbouring ends mean a record without aliases.
    const std::uint32_t begin = record == 0 ? 0 : entry.ends[record - 1];
    for (std::uint32_t i = begin; i < entry.ends[record]; ++i)
        if (known.count(entry.digests[i])) return true;
    return false;
}

void add_known(const RecoveryIndexEntry& entry, std::size_t record, std::unordered_set<std::uint64_t>& known)
{
    const std::uint32_t begin = record == 0 ? 0 : entry.ends[record - 1];
    for (std::uint32_t i = begin; i < entry.ends[record]; ++i) known.insert(entry.digests[i]);
}

// The record's file as its old installation saw it (empty: it names none).
fs::path old_file_of(const Json& record, const fs::path& root)
{
    // A relative path is read against the old root, so "music/a.mp3" under /old becomes
    // /old/music/a.mp3; an absolute one is kept. Blank text counts as no path.
    const Json& value = field(record, "local_path");
    if (!value.is_string() || trim(value.get_ref<const std::string&>()).empty()) return {};
    const fs::path path = path_from_utf8(value.get_ref<const std::string&>());
    return resolved(path.is_absolute() ? path : root / path);
}

bool is_file(const fs::path& path)
{
    // An empty path and any error both count as "no file", so callers need no check of their own.
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

// The record as the merge would append it.
RecoveryCandidate make_candidate(const Json& stored, std::size_t source, const std::optional<fs::path>& root)
{
    RecoveryCandidate candidate;
    // A full copy, because the scan frees the source document as soon as its candidates are made.
    candidate.record = stored;
    candidate.source = source;
    Json& record = candidate.record;
    // Both fields are filled in only when absent, so values the old catalog stored are kept.
    if (!record.contains("is_new")) record["is_new"] = true;
    if (!record.contains("added_at")) record["added_at"] = infer_record_added_at(record);
    if (!root) return candidate;
    // Without a local_path there is nothing to copy (the "file" would be the
    // old working folder itself).
    const fs::path old = old_file_of(record, *root);
    // A copy is planned only when the record's file is missing here and still present in the old
    // installation.
    if (old.empty() || is_file(local_track_path(record)) || !is_file(old)) return candidate;
    candidate.copy_from = old;
    // This is a preview for display; the record's own local_path stays as it was. The merge works
    // out the target again, since the tracks folder may have changed by then.
    candidate.planned_local_path = relative_to_root(recovery_copy_target(old, paths().tracks_dir));
    return candidate;
}

QByteArray sha256_of_file(const fs::path& file)
{
    // An empty result means the file could not be read. A real digest is 32 bytes long, even for
    // an empty file, so the two cannot be confused.
    QFile in(path_qs(file));
    if (!in.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&in)) return {};
    return hash.result();
}

// Copies `from` to `to` through a temporary sibling and keeps its time.
void copy_file_atomic(const fs::path& from, const fs::path& to)
{
    std::ifstream in(from, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path_to_utf8(from));
    AtomicFile out(to);
    std::string buffer(1 << 20, '\0');
    // The last, short read sets the stream's fail state but still delivers bytes, so gcount is
    // used before the loop tests the stream again. A file of 2.5 MiB is written as 1 MiB, 1 MiB
    // and 0.5 MiB.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = in.gcount();
        if (got > 0) out.write(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    if (in.bad()) throw std::runtime_error("cannot read " + path_to_utf8(from));
    // Another file that took the name meanwhile is not ours to replace.
    std::error_code ec;
    // symlink_status looks at the name itself, so a link whose target is gone also counts as
    // taken.
    if (fs::exists(fs::symlink_status(to, ec))) throw std::runtime_error(path_to_utf8(to) + " exists already");
    out.commit();
    // Keeping the time is a courtesy: a failure here is ignored, because the content is already in
    // place.
    const auto time = fs::last_write_time(from, ec);
    if (!ec) fs::last_write_time(to, time, ec);
}

void remove_quietly(const fs::path& file)
{
    // Errors are dropped because this runs during cleanup, where the exception that caused it must
    // reach the caller instead.
    std::error_code ec;
    fs::remove(file, ec);
}

} // namespace

std::string RecoveryCandidate::shown_local_path() const
{
    // The planned path comes first because local_path still holds the old installation's value
    // until the merge.
    return planned_local_path.empty() ? string_field(record, "local_path") : planned_local_path;
}

std::vector<fs::path> recovery_root_candidates()
{
    // These are guesses in a fixed order: some may not exist and some may name the same folder.
    // recovery_roots filters them.
    std::vector<fs::path> out;
#ifdef _WIN32
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (!local.isEmpty()) {
        const fs::path base = path_from_utf8(ss(local));
        out.push_back(base / "Programs" / "Velmora");
        out.push_back(base / "Velmora");
    }
#else
    const fs::path home = path_from_utf8(ss(QDir::homePath()));
    fs::path data = path_from_utf8(ss(qEnvironmentVariable("XDG_DATA_HOME")));
    // The base directory rules ignore a relative value.
    if (data.empty() || !data.is_absolute()) data = home / ".local" / "share";
    out.push_back(data / "Velmora");
    out.push_back(home / "Velmora");
#endif
    out.push_back(app_dir());
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (!ec) out.push_back(cwd);
    return out;
}

std::vector<fs::path> recovery_roots() { return unique_existing_paths(recovery_root_candidates()); }

// ---- sources and candidates ----

std::vector<RecoverySource> catalog_recovery_sources(RecoveryIndex& index)
{
    std::vector<RecoverySource> out;
    for (const SourceFile& file : source_files()) {
        const auto entry = entry_for(index, file.file, file.kind);
        if (entry && entry->usable) out.push_back(source_of(file, *entry));
    }
    return out;
}

RecoveryScan scan_catalog_recovery(RecoveryIndex& index, const RecoveryScanOptions& options)
{
    RecoveryScan scan;
    // Asked before each source in both passes. A cancelled scan returns what it has so far, so the
    // result may list sources without their candidates.
    const auto cancelled = [&] { return options.cancelled && options.cancelled(); };
    std::unordered_set<std::uint64_t> known;
    const fs::path catalog = paths().catalog;
    std::error_code ec;
    // Without a catalog `known` starts empty, and every record with an alias that no source marks
    // as deleted can be offered.
    if (fs::exists(catalog, ec)) {
        const auto entry = entry_for(index, catalog, SourceKind::folder);
        if (!entry || !entry->usable) {
            // Everything would look lost: offer nothing rather than all.
            scan.catalog_unreadable = true;
            scan.error = "cannot read " + path_to_utf8(catalog);
            return scan;
        }
        scan.catalog_records = entry->record_count;
        known.reserve(entry->digests.size() * 2);
        known.insert(entry->digests.begin(), entry->digests.end());
        // Deleted records count as known, so a backup made before the deletion does not bring them
        // back.
        known.insert(entry->tombstones.begin(), entry->tombstones.end());
    }

    // Every source first: a tombstone in any of them holds for all.
    struct Loaded {
        // `document` stays empty through the first pass and is filled in the second only for a
        // source that has records to offer.
        SourceFile file;
        std::shared_ptr<const RecoveryIndexEntry> entry;
        std::optional<Json> document;
    };
    std::vector<Loaded> loaded;
    std::vector<fs::path> seen_files{catalog};
    for (const SourceFile& file : source_files()) {
        if (cancelled()) return scan;
        // Noted before the usability check, so a source that cannot be read is still among the
        // files seen.
        seen_files.push_back(file.file);
        // Bodies are not kept here: twenty large archives would not fit in
        // memory at once. Those that hold something new are read again.
        Loaded item{file, entry_for(index, file.file, file.kind), std::nullopt};
        if (!item.entry || !item.entry->usable) continue;
        known.insert(item.entry->tombstones.begin(), item.entry->tombstones.end());
        // `sources` and `loaded` grow together, so one index `s` serves both lists below and is
        // also what a candidate stores as its source.
        scan.sources.push_back(source_of(file, *item.entry));
        loaded.push_back(std::move(item));
    }
    // Reached only after the whole source list was walked; a cancelled pass returns earlier, while
    // `seen_files` is still incomplete.
    index.prune(seen_files);

    std::unordered_set<std::uint64_t> skip;
    // Hashed in the same way as the entries' aliases, so that they can be compared with the
    // digests directly.
    for (const std::string& identity : options.skip_identities) skip.insert(alias_digest(identity));

    for (std::size_t s = 0; s < loaded.size(); ++s) {
        if (cancelled()) return scan;
        Loaded& item = loaded[s];
        const RecoveryIndexEntry* entry = item.entry.get();
        // Aliases of this source's records taken so far (a track listed twice
        // in one source is offered once).
        std::unordered_set<std::uint64_t> taken;
        // Picks the records that have aliases, none of them known or taken. For A{a,b}, B{b,c},
        // C{d} it picks A and C: B shares b with A. A skipped identity is not offered but is still
        // marked as taken, so a second copy of it under another first alias does not slip through.
        const auto choose = [&](const RecoveryIndexEntry& e) {
            taken.clear();
            std::vector<std::size_t> out;
            for (std::size_t i = 0; i < e.record_count; ++i) {
                const std::uint32_t begin = i == 0 ? 0 : e.ends[i - 1];
                if (begin == e.ends[i] || any_known(e, i, known) || any_known(e, i, taken)) continue;
                // The identity is the first alias.
                if (!skip.count(e.digests[begin])) out.push_back(i);
                add_known(e, i, taken);
            }
            return out;
        };
        std::vector<std::size_t> chosen = choose(*entry);
        if (!chosen.empty() && !item.document) {
            // The bodies are needed now; a file changed since it was indexed
            // is chosen from again by what it holds now.
            index.count_parse();
            item.document = read_catalog_document(item.file.file, item.file.kind);
            if (!item.document) continue;
            const FileStamp now = file_stamp(item.file.file);
            auto fresh = build_recovery_index_entry(*item.document, now.size, now.mtime_ns);
            // The positions in `chosen` belong to the old entry. When the digests differ they may
            // point at other records, so the choice is made again from the fresh entry.
            if (fresh->record_count != entry->record_count || fresh->digests != entry->digests) {
                index.put(item.file.file, fresh);
                // The new entry gets its owner before the raw pointer moves to it; assigning here
                // may free the entry that `entry` pointed to until now.
                item.entry = fresh;
                entry = fresh.get();
                chosen = choose(*entry);
            }
        }
        // Later, older sources no longer offer these records, nor the ones skipped by identity. A
        // source whose body could not be read has left the loop before this, so an older one may
        // still offer the same records.
        known.insert(taken.begin(), taken.end());
        if (chosen.empty()) continue;
        const std::vector<const Json*> records = record_objects(*item.document);
        // `chosen` holds positions counted by the entry. With a different number of objects they
        // could name the wrong record or run past the end.
        if (records.size() != entry->record_count) continue;
        for (const std::size_t i : chosen) scan.candidates.push_back(make_candidate(*records[i], s, item.file.root));
        scan.source_texts.push_back(std::to_string(chosen.size()) + ": " + scan.sources[s].label);
        // The bodies of a large archive are not kept longer than needed.
        item.document.reset();
    }
    return scan;
}

std::vector<RecoverySourceRow> catalog_recovery_source_rows(const std::vector<RecoverySource>& sources)
{
    std::vector<RecoverySourceRow> rows;
    rows.reserve(sources.size());
    for (const RecoverySource& source : sources)
        rows.push_back({source.record_count, source.modified, source.label, source.file});
    // Largest catalog first, then the latest. The stable sort keeps the order of the sources for
    // rows equal in both.
    std::stable_sort(rows.begin(), rows.end(), [](const RecoverySourceRow& a, const RecoverySourceRow& b) {
        if (a.count != b.count) return a.count > b.count;
        return a.modified > b.modified;
    });
    return rows;
}

// ---- copies and the merge ----

bool same_file_content(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    // The cheap size check comes first, so contents are hashed only for files of equal length.
    const auto size_a = fs::file_size(a, ec);
    if (ec) return false;
    const auto size_b = fs::file_size(b, ec);
    if (ec || size_a != size_b) return false;
    const QByteArray digest_a = sha256_of_file(a);
    // Without the test for an empty digest, two unreadable files of equal size would count as the
    // same.
    return !digest_a.isEmpty() && digest_a == sha256_of_file(b);
}

fs::path recovery_copy_target(const fs::path& file, const fs::path& tracks_dir)
{
    const std::string stem = path_to_utf8(file.stem());
    const std::string extension = path_to_utf8(file.extension());
    fs::path target = tracks_dir / file.filename();
    std::error_code ec;
    // Returns either a free name or an existing file with the same content. If song.mp3 is taken
    // by another song, song_2.mp3 is tried, then song_3.mp3. The caller tells the two results
    // apart by testing whether the target is a file.
    for (int n = 2; fs::exists(fs::symlink_status(target, ec)); ++n) {
        if (is_file(target) && same_file_content(target, file)) return target;
        target = tracks_dir / path_from_utf8(stem + "_" + std::to_string(n) + extension);
    }
    return target;
}

RecoveryMerge merge_recovery_candidates(const std::vector<RecoveryCandidate>& candidates,
                                        const std::vector<RecoverySource>& sources, int lock_timeout_ms)
{
    RecoveryMerge merge;
    std::vector<Json> records;
    records.reserve(candidates.size());
    // The file each record was pointed at by a copy made here.
    std::vector<fs::path> made_for(candidates.size());
    const fs::path tracks = paths().tracks_dir;
    // merge.copied lists only files created by this call. An identical file that was already in
    // the tracks folder is used but not listed, so a rollback does not delete it.
    const auto remove_copies = [&] {
        for (const fs::path& file : merge.copied) remove_quietly(file);
    };
    try {
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            Json record = candidates[i].record;
            const fs::path& from = candidates[i].copy_from;
            // Looked at again because files may have come or gone since the scan. If the old file
            // has vanished, the record is still merged with its stored local_path.
            if (!from.empty() && is_file(from) && !is_file(local_track_path(record))) {
                std::error_code ec;
                fs::create_directories(tracks, ec);
                const fs::path target = recovery_copy_target(from, tracks);
                // A file at the target is one with the same content, so it is reused. Two
                // candidates with identical files and names thus share one copy.
                if (!is_file(target)) {
                    copy_file_atomic(from, target);
                    merge.copied.push_back(target);
                }
                made_for[i] = target;
                record["local_path"] = relative_to_root(target);
            }
            records.push_back(std::move(record));
        }
    } catch (const std::exception&) {
        remove_copies();
        throw;
    }

    std::vector<bool> added(candidates.size(), false);
    std::vector<std::size_t> per_source(sources.size(), 0);
    CatalogCommitOptions options;
    options.timeout_ms = lock_timeout_ms;
    // Lets the merge work when the catalog itself is gone: it then starts from an empty object.
    options.create = true;
    try {
        CatalogFile(paths().catalog).commit(
            [&](Json& document) {
                // The counts are reset so that they describe this run of the function alone.
                std::fill(added.begin(), added.end(), false);
                std::fill(per_source.begin(), per_source.end(), 0);
                merge.added = 0;
                if (!document.is_object()) throw std::runtime_error("the catalog is no JSON object");
                // Only a missing or null member is replaced by an empty list. A value of another
                // type is refused, since replacing it would lose stored data.
                if (!document.contains("records") || document["records"].is_null()) document["records"] = Json::array();
                Json& list = document["records"];
                if (!list.is_array()) throw std::runtime_error("the catalog's records are no list");
                // Checked against the catalog as it is now: another merge or a
                // deletion since the review may have changed it.
                std::unordered_set<std::string> known;
                for (const Json& stored : list)
                    if (stored.is_object())
                        for (std::string& alias : record_identity_aliases(stored)) known.insert(std::move(alias));
                for (std::string& alias : tombstone_aliases(document)) known.insert(std::move(alias));
                for (std::size_t i = 0; i < records.size(); ++i) {
                    const std::vector<std::string> aliases = record_identity_aliases(records[i]);
                    // A record without aliases could not be recognised later, and each further
                    // merge would append it again.
                    if (aliases.empty()) continue;
                    const auto is_known = [&](const std::string& alias) { return known.count(alias) > 0; };
                    if (std::any_of(aliases.begin(), aliases.end(), is_known))
                        continue;
                    // Adding the aliases at once also guards against duplicates among the
                    // candidates: of two that share an alias, only the first is appended.
                    known.insert(aliases.begin(), aliases.end());
                    list.push_back(records[i]);
                    added[i] = true;
                    ++merge.added;
                    // A candidate with a source index outside `sources` is still appended, but
                    // appears in no per-source count.
                    if (candidates[i].source < per_source.size()) ++per_source[candidates[i].source];
                }
                merge.total = list.size();
                // Returning false leaves the catalog file unwritten; the cleanup after the commit
                // then removes every copy made above.
                if (merge.added == 0) return false;
                merge.source_texts.clear();
                for (std::size_t s = 0; s < sources.size(); ++s)
                    if (per_source[s] > 0)
                        merge.source_texts.push_back(std::to_string(per_source[s]) + ": " + sources[s].label);
                document["tracks"] = list.size();
                document["catalog_recovery"] = Json{{"updated", local_now_text()},
                                                    {"added", merge.added},
                                                    {"sources", merge.source_texts}};
                return true;
            },
            options);
    } catch (const std::exception&) {
        // The records did not reach the file, so nothing refers to the copies. They are removed
        // before the error goes on to the caller.
        remove_copies();
        throw;
    }
    // Copies no appended record points at were made for nothing.
    std::vector<fs::path> kept;
    for (const fs::path& copy : merge.copied) {
        bool used = false;
        // One copy can serve several candidates, so it is kept as soon as any appended record
        // points at it.
        for (std::size_t i = 0; i < candidates.size() && !used; ++i) used = added[i] && made_for[i] == copy;
        if (used)
            kept.push_back(copy);
        else
            remove_quietly(copy);
    }
    merge.copied = std::move(kept);
    return merge;
}

Json tombstones_for(const std::vector<Json>& records, const std::string& deleted_at)
{
    Json out = Json::array();
    for (const Json& record : records) {
        // All aliases are kept, not just the identity, so the deletion also holds for a backup
        // that knows the track by only one of them. A record without aliases gets no tombstone, as
        // nothing could ever match it.
        Json aliases = Json::array();
        for (std::string& alias : record_identity_aliases(record)) aliases.push_back(std::move(alias));
        if (aliases.empty()) continue;
        out.push_back(Json{{"aliases", std::move(aliases)},
                           {"title", string_field(record, "title")},
                           {"creator", string_field(record, "creator")},
                           {"deleted_at", deleted_at}});
    }
    return out;
}

std::unordered_set<std::string> declined_identities(const Json& settings)
{
    std::unordered_set<std::string> out;
    // A missing or malformed list gives an empty set, and entries that are not text are passed
    // over, so damaged settings only mean that records are offered again.
    const Json& list = field(settings, RECOVERY_DECLINED_KEY);
    if (!list.is_array()) return out;
    for (const Json& entry : list)
        if (entry.is_string()) out.insert(entry.get<std::string>());
    return out;
}

void remember_declined(Json& settings, const std::vector<std::string>& more)
{
    if (more.empty() || !settings.is_object()) return;
    std::vector<std::string> list;
    const Json& old = field(settings, RECOVERY_DECLINED_KEY);
    // Identities declined again are taken out of their old place and appended at the end, so the
    // list runs from the longest ago to the most recent. Old [a, b, c] with new [b, d] gives [a,
    // c, b, d].
    std::unordered_set<std::string> fresh(more.begin(), more.end());
    if (old.is_array())
        for (const Json& entry : old)
            if (entry.is_string() && !fresh.count(entry.get_ref<const std::string&>()))
                list.push_back(entry.get<std::string>());
    std::unordered_set<std::string> added;
    // Empty identities and repeats within `more` are dropped here.
    for (const std::string& identity : more)
        if (!identity.empty() && added.insert(identity).second) list.push_back(identity);
    // The oldest entries go first. With a limit of 3, [a, c, b, d] loses one entry from the front
    // and becomes [c, b, d].
    if (list.size() > RECOVERY_DECLINED_LIMIT)
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - RECOVERY_DECLINED_LIMIT));
    settings[RECOVERY_DECLINED_KEY] = list;
}

} // namespace vel
