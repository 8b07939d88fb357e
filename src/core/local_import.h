#pragma once
// Taking found music files into the catalog: which files the catalog knows
// already, the preview of a selection, the copies in the track folder and
// the records an import adds. Writing the catalog is the caller's (through
// the catalog writer); nothing here touches music_library.json.

#include "core/json.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vel {

using KnownKeys = std::unordered_set<std::string>;

// A path or file address as a known key: exact here, case folded on Windows.
std::string local_path_key(std::string_view text);

// Every alias of every record and the trimmed download_url, local_path and
// original_source_path.
KnownKeys local_music_known_keys(const Json& records);

// First 20 hex digits of the SHA-1 of "<absolute path>|<size>".
std::string local_file_signature(const fs::path& absolute, std::uint64_t size);

// What identifies a local file.
struct LocalFile {
    fs::path absolute;
    std::uint64_t size = 0;
    std::string extension; // lower case with its dot
    std::string signature;
    std::string track_id;  // "local-" + signature
    std::string url;       // file URL
};

// The file made absolute (links resolved); nullopt and a reason ("resolve",
// or "type" for anything but an existing regular file with a music
// extension).
std::optional<LocalFile> identify_local_file(const fs::path& path, std::string* reason = nullptr);

// Known by its track identifier, its file URL, its absolute path or its
// path inside the working folder (as records store it).
bool is_known_local_file(const LocalFile& file, const KnownKeys& keys);

// The same for many files: each folder is resolved once (not every file's
// whole path), and the working folder once.
class LocalFileResolver {
public:
    LocalFileResolver();
    // Without `with_url` the file URL stays empty (the known check does not
    // need it: file URLs among the keys are there as paths too).
    std::optional<LocalFile> identify(const fs::path& path, std::string* reason = nullptr, bool with_url = true);
    bool known(const LocalFile& file, const KnownKeys& keys) const;

private:
    std::unordered_map<std::string, std::optional<fs::path>> folders_;
    fs::path root_;
};

// The path a local file URL names ("file:///a%20b" -> "/a b"); nullopt for
// other addresses.
std::optional<fs::path> path_of_file_url(std::string_view url);

// The catalog's records read afresh; none when it is missing or unreadable.
Json read_catalog_records(const fs::path& catalog);

struct LocalPreviewRow {
    std::string status; // new, known, duplicate, invalid
    std::string reason; // resolve, type, catalog, selection, or empty
    fs::path path;      // absolute when it could be made so
    std::uint64_t size = 0;
    std::string type;   // extension without its dot, "?" when none
};
struct LocalPreviewCounts {
    int fresh = 0;
    int known = 0;
    int duplicate = 0;
    int invalid = 0;
};
struct LocalPreview {
    std::vector<LocalPreviewRow> rows;
    LocalPreviewCounts counts;
};
LocalPreview preview_local_music(const std::vector<fs::path>& paths, const Json& records);

// SHA-256 of a file's bytes, lower-case hex; empty when unreadable.
std::string file_content_digest(const fs::path& file);

// Copies `source` to a ".part" sibling of `target`, keeps the modification
// time and renames it to `target` when complete (never over an existing
// file). Throws std::runtime_error; nothing is left at `target` then.
void copy_file_via_part(const fs::path& source, const fs::path& target);

// The copy of `file` in `tracks_dir`: "local_<signature><ext>", or with
// "_2", "_3", ... before the extension when a file of that name holds other
// bytes. An existing file is reused only when its content digest matches.
// `copied` tells whether bytes were copied.
fs::path place_local_copy(const LocalFile& file, const fs::path& tracks_dir, bool* copied = nullptr);

// The record of an imported file whose catalog copy (or the file itself) is
// `stored`.
Json make_local_record(const LocalFile& file, const fs::path& stored, const std::string& lang,
                       const std::string& now);

struct LocalImport {
    int added = 0;
    int known = 0;
    std::vector<Json> records;   // the new records, in order
    std::vector<fs::path> copied; // copies made by this import
    std::string error;           // what stopped the import (empty when none)
};

struct LocalImportProgress {
    std::size_t done = 0;
    std::size_t total = 0;
    fs::path current;
};

// Copies the new files into `tracks_dir` (files already inside the cache
// folder stay where they are) and makes their records; known files and
// repeats are counted as known; files that are not music are skipped
// uncounted. A failure stops the import there (`error`); what was done
// before it is returned. Blocking: run it on a worker.
LocalImport import_local_files(const std::vector<fs::path>& paths, const Json& records, const fs::path& tracks_dir,
                               const std::string& lang,
                               const std::function<void(const LocalImportProgress&)>& progress = {},
                               const std::function<bool()>& cancelled = {});

} // namespace vel
