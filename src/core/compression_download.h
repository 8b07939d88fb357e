#pragma once
// Fetching a track's file again from its download address, and pointing a
// record whose file is gone at a compressed variant of it.
//
// A download never lands on the file it replaces: it goes to a temporary
// name beside its final one, must hold an audio stream (an error page never
// replaces audio), and is then renamed into place under the download's own
// extension. When that is a new name, the record's former cache file is
// handed back so that the caller deletes it once the record is committed.

#include "core/json.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vel {

// Where a fresh download of the record's track goes: its present file when
// that lies in the cache folder, else
// tracks/redownload_<16 hex of SHA-1(title + creator + download_url)><ext>.
fs::path cache_target_for_record(const Json& record);

// The lower-cased extension of an address's path ("" when it has none).
std::string url_path_extension(const std::string& url);

// file:// address to a local path (percent escapes decoded); nothing for
// other addresses.
std::optional<fs::path> file_url_path(const std::string& url);

struct RedownloadOptions {
    std::optional<fs::path> ffprobe; // default: find_ffprobe(), else ffmpeg checks the audio
    int timeout_ms = 60000;
    std::uint64_t max_bytes = 4ull << 30;
    const std::atomic<bool>* cancel = nullptr;
};

struct RedownloadResult {
    std::optional<fs::path> path; // the new file, now the record's local_path
    fs::path superseded;          // the record's former cache file, to delete after the commit
    std::string error;            // why nothing was obtained (empty: nothing to fetch)
};

// Downloads the record's file again and points the record at it, removing
// its compression fields (so it is a fresh candidate). Changes only
// `record`; writing the catalog is the caller's task.
RedownloadResult download_original_for_record(Json& record, const RedownloadOptions& options = {});

// True when the record's file was missing and the record now names an
// existing compressed variant (written into the catalog file).
bool relink_compressed_variant(Json& record);

} // namespace vel
