/*
 * Decides what to compress and how, and turns the outcome into record fields; it starts no encoder
 * itself. compression_candidates picks the records, compression_target_for the codec, and
 * compression_output_names the files to write. Afterwards one of three builders (compressed, no
 * saving, failed) returns the fields to merge into the record. The source signature stored there
 * is what compression_attempted compares on a later run, so an unchanged file is not tried again
 * unless forced.
 */
#include "core/compression.h"

#include "core/formats.h"
#include "core/messages.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace vel {

// The first entry is the fallback for unknown keys. The bitrate is text: it goes into the method
// name as it is, and the preview drops its "k" to calculate with it.
const std::array<CompressionProfile, 3> COMPRESSION_PROFILES = {{
    {"balanced", "192k", "Empfohlen: Opus 192k, sehr gute Qualität, gute Ersparnis",
     "Recommended: Opus 192k, very good quality, good savings"},
    {"strong", "128k", "Stärker: Opus 128k, kleinere Dateien, meist noch gut",
     "Stronger: Opus 128k, smaller files, usually still good"},
    {"maximum", "96k", "Maximal: Opus 96k, deutlich kleiner, hörbarer Qualitätsverlust möglich",
     "Maximum: Opus 96k, much smaller, audible quality loss possible"},
}};

// Entries are lower case with the dot, as lower_extension gives them. ".flac" is in neither list;
// is_lossless_source and music_scan_extensions add it themselves.
const std::array<const char*, 3> LOSSLESS_SOURCE_EXTENSIONS = {".aif", ".aiff", ".wav"};
const std::array<const char*, 7> LOSSY_SOURCE_EXTENSIONS = {".aac", ".m4a", ".mp3", ".oga", ".ogg", ".opus", ".wma"};

// Does not fail: an unknown or empty key gives the first profile. The reference is to the constant
// table and stays valid.
const CompressionProfile& compression_profile(std::string_view key)
{
    for (const CompressionProfile& profile : COMPRESSION_PROFILES)
        if (key == profile.key) return profile;
    return COMPRESSION_PROFILES[0];
}

std::string normalize_compression_profile_key(std::string_view key) { return compression_profile(key).key; }

std::string compression_profile_label(std::string_view key, std::string_view lang)
{
    const CompressionProfile& profile = compression_profile(key);
    return lang == "de" ? profile.label_de : profile.label_en;
}

// Built on the first call and then shared; the language makes this initialisation safe between
// threads.
const std::vector<std::string>& music_scan_extensions()
{
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out(LOSSLESS_SOURCE_EXTENSIONS.begin(), LOSSLESS_SOURCE_EXTENSIONS.end());
        out.insert(out.end(), LOSSY_SOURCE_EXTENSIONS.begin(), LOSSY_SOURCE_EXTENSIONS.end());
        out.emplace_back(".flac");
        // is_compression_source uses a binary search, which needs this order.
        std::sort(out.begin(), out.end());
        return out;
    }();
    return all;
}

// Lowers ASCII letters only and leaves the bytes of other UTF-8 characters as they are, so
// "Song.MP3" gives ".mp3". The cast to unsigned char matters because tolower must not get a
// negative value.
std::string lower_extension(const fs::path& path)
{
    std::string ext = path_to_utf8(path.extension());
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(c < 0x80 ? std::tolower(c) : c); });
    return ext;
}

bool is_lossless_source(const fs::path& path)
{
    const std::string ext = lower_extension(path);
    if (ext == ".flac") return true;
    return std::find(LOSSLESS_SOURCE_EXTENSIONS.begin(), LOSSLESS_SOURCE_EXTENSIONS.end(), ext)
           != LOSSLESS_SOURCE_EXTENSIONS.end();
}

bool is_compression_source(const fs::path& path)
{
    const std::string ext = lower_extension(path);
    const auto& all = music_scan_extensions();
    return !ext.empty() && std::binary_search(all.begin(), all.end(), ext);
}

// FLAC is chosen only for a lossless source with the default profile; every other case becomes
// Opus, so "a.mp3" with "strong" gives ".opus" and "opus-128k". The bitrate is filled in for FLAC
// too, but its method name does not use it.
CompressionTarget compression_target_for(const fs::path& source, std::string_view profile_key)
{
    const CompressionProfile& profile = compression_profile(profile_key);
    CompressionTarget target;
    target.bitrate = profile.bitrate;
    // Compares the key of the profile found, not the argument, so an unknown key behaves like the
    // profile it fell back to.
    if (is_lossless_source(source) && std::string_view(profile.key) == DEFAULT_COMPRESSION_PROFILE) {
        target.codec = CompressionCodec::flac;
        target.extension = ".flac";
        target.method = "flac-lossless";
    } else {
        target.codec = CompressionCodec::opus;
        target.extension = ".opus";
        target.method = std::string("opus-") + profile.bitrate;
    }
    return target;
}

namespace {

// Gives different spellings of one file the same path, so paths can be compared. The part of the
// path that exists has its links resolved and the rest is only normalised, so a missing file works
// too. Errors lead to a simpler path instead of an exception.
fs::path absolute_resolved(const fs::path& file)
{
    std::error_code ec;
    fs::path absolute = fs::absolute(file, ec);
    if (ec) absolute = file;
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : resolved;
}

} // namespace

// Identifies a state of a file without reading its content: a file "/m/a.mp3" of 5000 bytes gives
// "/m/a.mp3|5000|" and its write time in nanoseconds. Moving, resizing or rewriting the file
// changes the text. If any query fails the result ends in "|missing", so a half-filled signature
// cannot occur.
std::string compression_signature_of(const fs::path& file)
{
    const fs::path resolved = absolute_resolved(file);
    const std::string text = path_to_utf8(resolved);
    std::error_code ec;
    const auto status = fs::status(resolved, ec);
    if (ec || !fs::exists(status)) return text + "|missing";
    // A size is asked for regular files only, because file_size is not portable for others such as
    // folders.
    const std::uintmax_t size = fs::is_regular_file(status) ? fs::file_size(resolved, ec) : 0;
    if (ec) return text + "|missing";
    const auto written = fs::last_write_time(resolved, ec);
    if (ec) return text + "|missing";
    // The file clock's epoch differs from the system clock's, but both runs
    // of a signature use the same clock: only equality matters.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::file_clock::to_sys(written).time_since_epoch())
                        .count();
    return text + "|" + std::to_string(size) + "|" + std::to_string(ns);
}

std::string compression_signature(const Json& record) { return compression_signature_of(local_track_path(record)); }

// Any status but "compressed" counts only while the file still has the stored signature, so a
// failed or useless attempt is repeated once the file changes.
bool compression_attempted(const Json& record)
{
    const Json& compression = field(record, "compression");
    if (!compression.is_object()) return false;
    // Must not depend on the signature: after a success local_path names the new file while the
    // stored signature is that of the source. Without this line the result would be compressed
    // again.
    if (string_field(compression, "status") == "compressed") return true;
    const Json& stored = field(compression, "source_signature");
    return stored.is_string() && stored.get_ref<const std::string&>() == compression_signature(record);
}

// Returns copies, largest file first; files of equal size keep the order of the records. `force`
// lifts only the check for earlier attempts: a missing file or an unsuitable extension is left out
// regardless.
std::vector<Json> compression_candidates(const std::vector<Json>& records, bool force)
{
    struct Entry {
        std::size_t index;
        std::uintmax_t size;
    };
    std::vector<Entry> kept;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Json& record = records[i];
        const fs::path file = local_track_path(record);
        std::error_code ec;
        if (!fs::exists(file, ec)) continue;
        if (!force && compression_attempted(record)) continue;
        if (!is_compression_source(file)) continue;
        // Each size is read once and kept, so the sort compares fixed values even if a file
        // changes meanwhile. Sorting indexes also avoids moving whole records.
        kept.push_back({i, vel::file_size(file)});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) { return a.size > b.size; });
    std::vector<Json> out;
    out.reserve(kept.size());
    for (const Entry& entry : kept) out.push_back(records[entry.index]);
    return out;
}

// A field the record lacks stays absent and does not become null. The view has no video_cli and no
// path field besides local_path, so compressed_fields needs the full record to rename those.
Json compression_record_view(const Json& record)
{
    static constexpr const char* KEYS[] = {"track_id", "title",    "creator",      "page_url",   "local_path",
                                           "duration", "size_mb",  "compression",  "download_url"};
    Json view = Json::object();
    if (!record.is_object()) return view;
    for (const char* key : KEYS) {
        const auto it = record.find(key);
        if (it != record.end()) view[key] = *it;
    }
    return view;
}

// Rounds down and has no hours: 59.9 gives "59s", 125.7 gives "2m 05s" and 3725 gives "62m 05s".
// An absent, negative or non-finite value gives the text for unknown.
std::string format_eta(std::optional<double> seconds, std::string_view lang)
{
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return message(lang, "eta_unknown");
    const double whole = std::floor(*seconds);
    char buffer[64];
    if (whole < 60) {
        std::snprintf(buffer, sizeof buffer, "%.0fs", whole);
    } else {
        const double minutes = std::floor(whole / 60);
        const int rest = static_cast<int>(whole - minutes * 60);
        std::snprintf(buffer, sizeof buffer, "%.0fm %02ds", minutes, rest);
    }
    return buffer;
}

// For "song.wav" and ".flac" the names are "song_vel.flac" and "song_vel.part.flac", then
// "song_vel2.flac" and so on. `taken` holds targets that may not be on disk yet; it is only read
// here, so the caller must add the returned target before asking for the next one.
CompressionNames compression_output_names(const fs::path& folder, const fs::path& source, const std::string& extension,
                                          const std::set<fs::path>& taken)
{
    const std::string stem = path_to_utf8(source.stem());
    for (int n = 1;; ++n) {
        const std::string suffix = n == 1 ? "_vel" : "_vel" + std::to_string(n);
        const fs::path target = folder / path_from_utf8(stem + suffix + extension);
        std::error_code ec;
        // Looks at the link itself, so a link whose target is gone still occupies its name.
        if (taken.count(target) || fs::exists(fs::symlink_status(target, ec))) continue;
        return {target, folder / path_from_utf8(stem + suffix + ".part" + extension)};
    }
}

// Goes through decimal text so that the result is the double nearest to the rounded number:
// 0.123456 with four decimals is read back from "0.1235". If reading fails, the value stays as it
// was.
double round_decimals(double value, int decimals)
{
    if (!std::isfinite(value)) return value;
    const std::string text = format_fixed(value, decimals);
    double out = value;
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

namespace {

// Result size over source size, so 3 MB from 4 MB gives 0.75; an empty source gives 0 instead of a
// division by 0.
double ratio_of(const CompressionOutcomeInfo& info)
{
    return info.source_bytes > 0
               ? round_decimals(static_cast<double>(info.result_bytes) / static_cast<double>(info.source_bytes), 4)
               : 0.0;
}

} // namespace

// Needs the record as it was before the change, since the old local_path is read from it. The
// outcome is stored twice, in the "compression" object and in flat compression_ fields, and both
// must be kept in step.
Json compressed_fields(const CompressionOutcomeInfo& info, const Json& record)
{
    const std::string original = relative_to_root(info.source);
    const std::string compressed = relative_to_root(info.result);
    const double ratio = ratio_of(info);
    Json compression = Json::object();
    compression["status"] = "compressed";
    compression["method"] = info.method;
    compression["source_signature"] = info.signature;
    compression["attempted_at"] = info.attempted_at;
    compression["original_path"] = original;
    compression["compressed_path"] = compressed;
    compression["original_bytes"] = info.source_bytes;
    compression["compressed_bytes"] = info.result_bytes;
    compression["ratio"] = ratio;

    Json fields = Json::object();
    fields["compression"] = std::move(compression);
    fields["local_path"] = compressed;
    fields["size_mb"] = round_decimals(static_cast<double>(info.result_bytes) / 1048576.0, 2);
    const std::optional<double> duration = numeric_value(record, "duration");
    // The average over the whole file: 4,800,000 bytes in 200 seconds give 192000 bits per second.
    // Without a positive duration the result has no bit_rate.
    if (duration && *duration > 0)
        fields["bit_rate"] = static_cast<long long>(std::floor(static_cast<double>(info.result_bytes) * 8.0 / *duration));
    fields["compression_status"] = "compressed";
    fields["compression_method"] = info.method;
    fields["compression_original_path"] = original;
    fields["compression_original_bytes"] = info.source_bytes;
    fields["compression_compressed_bytes"] = info.result_bytes;
    fields["compression_ratio"] = ratio;
    add_renamed_path_fields(record, info.source, info.result, fields);
    return fields;
}

// Leaves out local_path and size_mb, so the record keeps pointing at its source. The size reached
// is stored as candidate_bytes, because no compressed file belongs to the record.
Json no_saving_fields(const CompressionOutcomeInfo& info)
{
    Json compression = Json::object();
    compression["status"] = "skipped_no_saving";
    compression["method"] = info.method;
    compression["source_signature"] = info.signature;
    compression["attempted_at"] = info.attempted_at;
    compression["original_bytes"] = info.source_bytes;
    compression["candidate_bytes"] = info.result_bytes;
    Json fields = Json::object();
    fields["compression"] = std::move(compression);
    fields["compression_status"] = "skipped_no_saving";
    return fields;
}

// Changes nothing but the compression state. The signature keeps the same file from failing again
// on each run.
Json failure_fields(const CompressionOutcomeInfo& info)
{
    // The last 800 characters, cut at a character boundary.
    std::string error = info.error;
    const std::size_t length = utf8_length(error);
    // Keeps the end, where tools usually print the actual cause: of 1000 characters, those from
    // position 200 on remain.
    if (length > 800) error = utf8_substr(error, length - 800);
    Json compression = Json::object();
    compression["status"] = "failed";
    compression["method"] = info.method;
    compression["source_signature"] = info.signature;
    compression["attempted_at"] = info.attempted_at;
    compression["error"] = error;
    Json fields = Json::object();
    fields["compression"] = std::move(compression);
    fields["compression_status"] = "failed";
    return fields;
}

// Quotes a word for a POSIX shell. Inside single quotes only the quote itself is special, so it is
// closed, escaped and reopened: it's becomes 'it'\''s'. An empty word becomes '' and so remains an
// argument; words with non-ASCII characters are quoted too.
std::string shell_word(std::string_view word)
{
    static constexpr std::string_view safe =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=./:,@%";
    if (!word.empty() && word.find_first_not_of(safe) == std::string_view::npos) return std::string(word);
    std::string out = "'";
    for (const char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Collects in `fields` what must change in a record when its file gets a new name; the record
// stays as it is. Besides path fields it adapts the command line in video_cli. That works only for
// words quoted as shell_word quotes them.
void add_renamed_path_fields(const Json& record, const fs::path& old_file, const fs::path& new_file, Json& fields)
{
    if (!record.is_object()) return;
    const std::string old_text = string_field(record, "local_path");
    const std::string new_text = relative_to_root(new_file);
    const fs::path old_resolved = absolute_resolved(old_file);
    // These name the file as it was on purpose, or a file that is not this one.
    static constexpr std::string_view KEEP[] = {"local_path", "compression_original_path", "original_source_path",
                                                "preview_path"};
    for (const auto& [key, value] : record.items()) {
        // A value the caller has already put into `fields` takes precedence.
        if (!value.is_string() || fields.contains(key)) continue;
        if (std::find(std::begin(KEEP), std::end(KEEP), key) != std::end(KEEP)) continue;
        if (key != "path" && !ends_with(key, "_path")) continue;
        const std::string& text = value.get_ref<const std::string&>();
        if (text.empty()) continue;
        fs::path named = path_from_utf8(text);
        if (named.is_relative()) named = paths().root / named;
        // Besides the same text, another spelling of the same file counts, such as an absolute
        // path. Either way the new value is written as relative_to_root gives it.
        if (text == old_text || absolute_resolved(named) == old_resolved) fields[key] = new_text;
    }
    // The video line names the audio file and an output named after it.
    const Json& cli = field(record, "video_cli");
    if (cli.is_string() && !old_text.empty()) {
        std::string line = cli.get<std::string>();
        const std::string before = line;
        for (const std::string& old_word : {old_text, path_to_utf8(old_resolved)}) {
            // The spaces on both sides make sure that only a whole word is replaced; otherwise
            // "a.wav" would also be changed inside "data.wav".
            line = replace_all(line, " " + shell_word(old_word) + " ", " " + shell_word(new_text) + " ");
            line = replace_all(line, " " + shell_word("./" + old_word) + " ", " " + shell_word("./" + new_text) + " ");
        }
        const std::string old_stem = path_to_utf8(path_from_utf8(old_text).stem());
        const std::string new_stem = path_to_utf8(path_from_utf8(new_text).stem());
        if (!old_stem.empty() && !new_stem.empty()) {
            const std::string old_out = shell_word(old_stem + "_video.mp4");
            const std::string old_dashed = shell_word("./" + old_stem + "_video.mp4");
            // The output name is replaced only as the last word: after "a.wav" became
            // "a_vel.flac", a final "a_video.mp4" becomes "a_vel_video.mp4". The whole word is
            // quoted anew, since the new stem may need quotes where the old one did not.
            if (ends_with(line, " " + old_out))
                line = line.substr(0, line.size() - old_out.size()) + shell_word(new_stem + "_video.mp4");
            else if (ends_with(line, " " + old_dashed))
                line = line.substr(0, line.size() - old_dashed.size()) + shell_word("./" + new_stem + "_video.mp4");
        }
        if (line != before) fields["video_cli"] = line;
    }
}

// Estimates the result without encoding. FLAC gets a fixed range; for Opus the size follows from
// bitrate and duration: 192k for 200 seconds is 4,800,000 bytes, which saves 40% of 8,000,000.
// Without a positive duration 55% of the current size is assumed, hence 45% saving.
CompressionPreview compression_preview_for_record(const Json& record, std::string_view profile_key,
                                                  std::string_view lang, std::uint64_t current_bytes)
{
    // The key is normalised first so that the comparison with "maximum" below sees the profile
    // actually used.
    const std::string key = normalize_compression_profile_key(profile_key);
    const CompressionTarget target = compression_target_for(local_track_path(record), key);
    CompressionPreview preview;
    if (target.codec == CompressionCodec::flac) {
        preview.codec = "FLAC";
        preview.saving = "0-15%";
        preview.risk = pick(lang, "sehr gering", "very low");
        return preview;
    }
    preview.codec = "Opus " + target.bitrate;
    preview.risk = key == "maximum" ? pick(lang, "mittel", "medium") : pick(lang, "gering", "low");
    std::string number = target.bitrate;
    if (!number.empty() && (number.back() == 'k' || number.back() == 'K')) number.pop_back();
    double kbit = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), kbit);
    // The number must use up the whole text; a bitrate with anything left over shows "?" instead
    // of a wrong estimate.
    if (error != std::errc() || end != number.data() + number.size() || number.empty()) {
        preview.saving = "?";
        return preview;
    }
    // At least 1, because the saving below divides by it.
    const double current = static_cast<double>(std::max<std::uint64_t>(current_bytes, 1));
    const std::optional<double> duration = numeric_value(record, "duration");
    const double expected = duration && *duration > 0 ? kbit * 1000.0 / 8.0 * *duration
                                                      : 0.55 * static_cast<double>(current_bytes);
    // A file already smaller than the estimate shows 0% and not a negative saving: 3,000,000 bytes
    // against 4,800,000 would be -60%.
    const double saving = std::clamp((1.0 - expected / current) * 100.0, 0.0, 95.0);
    preview.saving = format_fixed(saving, 0) + "%";
    return preview;
}

} // namespace vel
