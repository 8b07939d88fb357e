#pragma once
// Internal helpers of the record model: cheap field access for the hot paths
// (table rows, search index, runtime fields) and the small text and number
// conversions they share. ordered_json finds members by a linear scan, so
// code that reads many fields of one record fills a RecordFields view once.

#include "core/json.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vel::detail {

// The record fields read by the derived values and cell texts.
enum class F : int {
    track_id, title, creator, source, page_url, local_path, keywords, video_cli,
    license, license_url, license_notice, is_new, added_at, duration, size_mb,
    music_direction, quality_score, quality_reason, quality_explanation,
    repeatability_score, spectral_flatness, spectral_centroid_hz, zero_crossing_rate,
    energy_variation, audio_fingerprint, fingerprint_group, playback_fit,
    playback_fit_reason, curation_status, compression_status,
    license_risk_reason, track_structure, track_structure_reason, loudness_hint,
    loudness_reason, created, downloaded_at, license_risk,
    count
};
inline constexpr int FIELD_COUNT = static_cast<int>(F::count);

const char* field_name(F f);
std::optional<F> field_of(std::string_view key);
const Json& null_json();

// Member of an object or null; never throws.
const Json& member(const Json& object, std::string_view key);

// One pass over the record's members; the first occurrence of a key wins,
// as with ordered_json::find.
class RecordFields {
public:
    explicit RecordFields(const Json& record);
    const Json& record() const { return record_; }
    const Json& operator[](F f) const { return *slots_[static_cast<int>(f)]; }
    // Any member; known fields come from the view.
    const Json& get(std::string_view key) const;

private:
    const Json& record_;
    std::array<const Json*, FIELD_COUNT> slots_;
};

// The same interface over plain member lookups, for single values.
class DirectFields {
public:
    explicit DirectFields(const Json& record) : record_(record) {}
    const Json& record() const { return record_; }
    const Json& operator[](F f) const { return member(record_, field_name(f)); }
    const Json& get(std::string_view key) const { return member(record_, key); }

private:
    const Json& record_;
};

// Contains `needle` (ASCII lower case) after full case folding of `text`,
// without folding ASCII text.
bool folded_contains(std::string_view text, std::string_view needle);

// Text form of a value: null and empty values give "", strings stay as they
// are, everything else as json_text.
std::string value_text(const Json& value);

// A JSON number or boolean (booleans count as 1 and 0).
bool is_number_like(const Json& value);
double number_of(const Json& value);

// Decimal text with optional surrounding blanks to a finite number.
std::optional<double> parse_decimal(std::string_view text);

// Fixed decimals with a decimal point whatever the C locale says,
// correctly rounded (an exact half goes to the even digit).
std::string fixed(double value, int decimals);

// Full case folding with a fast path for ASCII text (where it is plain
// lower-casing); folding is per code point, so pieces may be folded alone.
std::string fold(std::string_view text);
void fold_append(std::string& out, std::string_view text);

// trim() as a view; `storage` holds the text when it had to be copied.
std::string_view trim_view(std::string_view text, std::string& storage);
// A string value as it is, anything else as value_text (kept in `storage`).
std::string_view text_view(const Json& value, std::string& storage);

// First 16 lower-case hex digits of the SHA-1 of the bytes.
std::string short_sha1(std::string_view bytes);
void short_sha1_into(std::string_view bytes, char* out16);

// The whole file in one read of its known size (read_file_bytes copies
// through a stream, which costs more than the parse of a large catalog).
std::optional<std::string> read_whole_file(const fs::path& path, std::string* error = nullptr);

// Removes the characters of `chars` from both ends.
std::string_view strip_chars(std::string_view text, std::string_view chars);

} // namespace vel::detail
