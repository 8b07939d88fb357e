#pragma once
// Re-encoding tracks to save disk space, the parts without child processes:
// the profiles, which files qualify and what they become, the memory of
// attempts (by a signature of the source file), candidates, the names of
// results, the fields an attempt writes and the texts shown around a run.
// The run itself is in compression_run.h.

#include "core/json.h"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

struct CompressionProfile {
    const char* key;
    const char* bitrate; // ffmpeg's -b:a text, e.g. "192k"
    const char* label_de;
    const char* label_en;
};

// In the order of the profile dialog.
extern const std::array<CompressionProfile, 3> COMPRESSION_PROFILES;
inline constexpr const char* DEFAULT_COMPRESSION_PROFILE = "balanced";

// The profile of a key; an unknown key gives `balanced`.
const CompressionProfile& compression_profile(std::string_view key);
// The key itself when it names a profile, else "balanced".
std::string normalize_compression_profile_key(std::string_view key);
std::string compression_profile_label(std::string_view key, std::string_view lang);

// Lower-cased extensions with their dot. FLAC belongs to neither group but
// is accepted beside them and treated as lossless.
extern const std::array<const char*, 3> LOSSLESS_SOURCE_EXTENSIONS;
extern const std::array<const char*, 7> LOSSY_SOURCE_EXTENSIONS;
// Lossless, lossy and ".flac": every music extension of the local scan.
const std::vector<std::string>& music_scan_extensions();

// ".MP3" -> ".mp3"; empty without an extension.
std::string lower_extension(const fs::path& path);
bool is_lossless_source(const fs::path& path); // lossless group or .flac
bool is_compression_source(const fs::path& path);

enum class CompressionCodec { flac, opus };

struct CompressionTarget {
    CompressionCodec codec = CompressionCodec::opus;
    std::string extension; // ".flac" or ".opus"
    std::string method;    // "flac-lossless" or "opus-<bitrate>"
    std::string bitrate;   // of the profile (unused for FLAC)
};

// FLAC for lossless sources under `balanced`, otherwise Opus at the
// profile's bitrate (.opus sources too).
CompressionTarget compression_target_for(const fs::path& source, std::string_view profile_key);

// "<resolved absolute path>|<size>|<mtime ns>", or "<path>|missing" when the
// file's status cannot be read.
std::string compression_signature_of(const fs::path& file);
std::string compression_signature(const Json& record);

// An attempt is remembered for the record's file in its present state.
bool compression_attempted(const Json& record);

// Records whose file exists and qualifies, without a remembered attempt
// unless `force`; largest file first, equal sizes in input order.
std::vector<Json> compression_candidates(const std::vector<Json>& records, bool force = false);

// The fields the engine and the commands read from a record, so that the
// window hands a worker small copies instead of whole records (the
// identity, the file, the attempt, the preview's title and duration, the
// download address).
Json compression_record_view(const Json& record);

// Remaining time: "42s", "3m 07s", "125m 00s" (no hour unit); nothing or a
// negative value gives eta_unknown in `lang`.
std::string format_eta(std::optional<double> seconds, std::string_view lang);

struct CompressionNames {
    fs::path target; // <stem>_vel.<ext>, _vel2, _vel3, ... the first free one
    fs::path temp;   // the target with ".part" before its extension
};
// Names in `folder` for a result of `source`; names in `taken` count as
// existing (results of the same run that are still being written).
CompressionNames compression_output_names(const fs::path& folder, const fs::path& source, const std::string& extension,
                                          const std::set<fs::path>& taken = {});

// What one attempt writes into a record (keys in the order of the record
// model). `fields` are set on the stored record; a null value removes one.
struct CompressionOutcomeInfo {
    std::string method;
    std::string signature;
    std::string attempted_at; // local time "%Y-%m-%d %H:%M:%S"
    fs::path source;
    fs::path result;
    std::uint64_t source_bytes = 0;
    std::uint64_t result_bytes = 0; // result, or the discarded candidate
    std::string error;
};
Json compressed_fields(const CompressionOutcomeInfo& info, const Json& record);
Json no_saving_fields(const CompressionOutcomeInfo& info);
Json failure_fields(const CompressionOutcomeInfo& info);

// Stored texts besides local_path that name the old file follow it to the
// new one: other path fields, and the ready-made video command line. Adds
// those changes to `fields`.
void add_renamed_path_fields(const Json& record, const fs::path& old_file, const fs::path& new_file, Json& fields);

// POSIX shell quoting of one word, as the stored command lines use it.
std::string shell_word(std::string_view word);

// `value` rounded to `decimals` decimals (correctly rounded).
double round_decimals(double value, int decimals);

// The preview of what a record would become.
struct CompressionPreview {
    std::string codec;  // "FLAC", "Opus 192k"
    std::string saving; // "0-15%", "73%", "?"
    std::string risk;
};
CompressionPreview compression_preview_for_record(const Json& record, std::string_view profile_key,
                                                  std::string_view lang, std::uint64_t current_bytes);

} // namespace vel
