#include "core/record_fields.h"

#include "core/text.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <QByteArrayView>
#include <QCryptographicHash>

#include <vector>

namespace vel::detail {

namespace {

constexpr std::array<const char*, FIELD_COUNT> FIELD_NAMES = {
    "track_id", "title", "creator", "source", "page_url", "local_path", "keywords", "video_cli",
    "license", "license_url", "license_notice", "is_new", "added_at", "duration", "size_mb",
    "music_direction", "quality_score", "quality_reason", "quality_explanation",
    "repeatability_score", "spectral_flatness", "spectral_centroid_hz", "zero_crossing_rate",
    "energy_variation", "audio_fingerprint", "fingerprint_group", "playback_fit",
    "playback_fit_reason", "curation_status", "compression_status",
    "license_risk_reason", "track_structure", "track_structure_reason", "loudness_hint",
    "loudness_reason", "created", "downloaded_at", "license_risk",
};

// Field names grouped by length: a lookup compares a handful of candidates
// of the right length, with no hashing of the (often long) member names.
constexpr std::size_t MAX_NAME = 32;

struct FieldTable {
    std::array<std::vector<std::pair<std::string_view, int>>, MAX_NAME> by_length;
    FieldTable()
    {
        for (int i = 0; i < FIELD_COUNT; ++i) {
            const std::string_view name = FIELD_NAMES[i];
            by_length[name.size()].emplace_back(name, i);
        }
    }
    int find(std::string_view key) const
    {
        if (key.size() >= MAX_NAME) return -1;
        for (const auto& [name, index] : by_length[key.size()]) {
            if (name.front() == key.front() && name == key) return index;
        }
        return -1;
    }
};

const FieldTable& field_table()
{
    static const FieldTable table;
    return table;
}

} // namespace

const char* field_name(F f) { return FIELD_NAMES[static_cast<int>(f)]; }

std::optional<F> field_of(std::string_view key)
{
    const int index = field_table().find(key);
    if (index < 0) return std::nullopt;
    return static_cast<F>(index);
}

const Json& RecordFields::get(std::string_view key) const
{
    if (auto f = field_of(key)) return (*this)[*f];
    return member(record_, key);
}

const Json& null_json()
{
    static const Json value;
    return value;
}

const Json& member(const Json& object, std::string_view key)
{
    if (!object.is_object()) return null_json();
    for (const auto& [name, value] : object.get_ref<const Json::object_t&>()) {
        if (name == key) return value;
    }
    return null_json();
}

RecordFields::RecordFields(const Json& record) : record_(record)
{
    slots_.fill(&null_json());
    if (!record.is_object()) return;
    std::array<bool, FIELD_COUNT> seen{};
    const FieldTable& table = field_table();
    for (const auto& [name, value] : record.get_ref<const Json::object_t&>()) {
        const int index = table.find(name);
        if (index < 0 || seen[index]) continue;
        seen[index] = true;
        slots_[index] = &value;
    }
}

std::string value_text(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null: return {};
    case Json::value_t::string: return value.get_ref<const std::string&>();
    case Json::value_t::array:
    case Json::value_t::object:
        if (value.empty()) return {};
        return json_text(value);
    default: return json_text(value);
    }
}

bool is_number_like(const Json& value) { return value.is_number() || value.is_boolean(); }

double number_of(const Json& value)
{
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    return 0.0;
}

std::optional<double> parse_decimal(std::string_view text)
{
    std::string trimmed = trim(text);
    std::string_view s = trimmed;
    if (s.empty()) return std::nullopt;
    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        s.remove_prefix(1);
        if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
    }
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

std::string fixed(double value, int decimals)
{
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return {};
    return std::string(buffer, end);
}

std::string fold(std::string_view text)
{
    std::string out;
    fold_append(out, text);
    return out;
}

namespace {

constexpr std::uint64_t ONES = 0x0101010101010101ull;
constexpr std::uint64_t HIGH = 0x8080808080808080ull;

// Lower-cases ASCII bytes into `dst`, eight at a time; stops before the
// first word holding a non-ASCII byte and returns how many bytes it did.
std::size_t lower_ascii_words(char* dst, const char* src, std::size_t size)
{
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, src + i, 8);
        if (w & HIGH) break;
        // High bit of a byte set where it is >= 'A', and where it is > 'Z'
        // (no carries: every byte is below 0x80).
        const std::uint64_t ge_a = w + (0x80 - 'A') * ONES;
        const std::uint64_t gt_z = w + (0x80 - 'Z' - 1) * ONES;
        w |= ((ge_a ^ gt_z) & HIGH) >> 2;
        std::memcpy(dst + i, &w, 8);
    }
    return i;
}

// Appends the ASCII prefix of `text` lower-cased; returns its length.
std::size_t append_lower_ascii(std::string& out, std::string_view text)
{
    const std::size_t start = out.size();
    out.append(text);
    char* data = out.data() + start;
    std::size_t i = lower_ascii_words(data, data, text.size());
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c >= 0x80) break;
        data[i] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
    }
    out.resize(start + i);
    return i;
}

// Folded forms of the two-byte code points U+0080..U+07FF (Latin, Greek,
// Cyrillic, ...), taken from ICU once. Full case folding maps each code point
// on its own, so a table answers exactly as ICU would.
const std::array<std::string, 0x800>& two_byte_folds()
{
    static const std::array<std::string, 0x800> table = [] {
        std::array<std::string, 0x800> t;
        for (unsigned cp = 0x80; cp < 0x800; ++cp) {
            const char utf8[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
            t[cp] = case_fold(std::string_view(utf8, 2));
        }
        return t;
    }();
    return table;
}

} // namespace

void fold_append(std::string& out, std::string_view text)
{
    // Most catalog text is ASCII, where full case folding is lower-casing.
    std::size_t i = 0;
    while (i < text.size()) {
        i += append_lower_ascii(out, text.substr(i));
        if (i >= text.size()) break;
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead >= 0xC2 && lead <= 0xDF && i + 1 < text.size() &&
            (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            const unsigned cp = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            out += two_byte_folds()[cp];
            i += 2;
            continue;
        }
        // Bytes of multi-byte UTF-8 sequences are all >= 0x80, so a run of
        // them ends on a code point boundary and folds on its own.
        std::size_t end = i;
        while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
        out += case_fold(text.substr(i, end - i));
        i = end;
    }
}

namespace {
// The blanks trim() removes that are ASCII.
bool ascii_blank(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20); }
} // namespace

std::string_view trim_view(std::string_view text, std::string& storage)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && ascii_blank(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && ascii_blank(static_cast<unsigned char>(text[end - 1]))) --end;
    if (begin == end) return {};
    if (static_cast<unsigned char>(text[begin]) < 0x80 && static_cast<unsigned char>(text[end - 1]) < 0x80)
        return text.substr(begin, end - begin);
    // A non-ASCII end may be a Unicode blank.
    storage = trim(text.substr(begin, end - begin));
    return storage;
}

std::string_view text_view(const Json& value, std::string& storage)
{
    if (value.is_string()) return value.get_ref<const std::string&>();
    storage = value_text(value);
    return storage;
}

void short_sha1_into(std::string_view bytes, char* out16)
{
    // One hasher per thread: the one-shot QCryptographicHash::hash allocates
    // twice per call, which shows when every record is hashed three times.
    thread_local QCryptographicHash hasher(QCryptographicHash::Sha1);
    hasher.reset();
    hasher.addData(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    const QByteArrayView digest = hasher.resultView();
    static const char* HEX = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        const auto byte = static_cast<unsigned char>(digest[i]);
        out16[2 * i] = HEX[byte >> 4];
        out16[2 * i + 1] = HEX[byte & 0x0F];
    }
}

std::string short_sha1(std::string_view bytes)
{
    std::string out(16, '0');
    short_sha1_into(bytes, out.data());
    return out;
}

std::optional<std::string> read_whole_file(const fs::path& path, std::string* error)
{
    std::error_code ec;
    const auto size = fs::is_regular_file(path, ec) ? fs::file_size(path, ec) : std::uintmax_t(0);
    if (ec || size == 0) return read_file_bytes(path, error);
#ifdef _WIN32
    std::FILE* file = _wfopen(path.c_str(), L"rb");
#else
    std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
    if (!file) return read_file_bytes(path, error);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    // The file may grow while we read: take the rest as well.
    char buffer[65536];
    while (got == bytes.size()) {
        const std::size_t more = std::fread(buffer, 1, sizeof buffer, file);
        if (more == 0) break;
        bytes.append(buffer, more);
        got += more;
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        if (error) *error = "cannot read file";
        return std::nullopt;
    }
    bytes.resize(got);
    return bytes;
}

bool folded_contains(std::string_view text, std::string_view needle)
{
    bool ascii = true;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (!ascii) return fold(text).find(needle) != std::string::npos;
    if (needle.size() > text.size()) return false;
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size()) {
            char c = text[i + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            if (c != needle[k]) break;
            ++k;
        }
        if (k == needle.size()) return true;
    }
    return false;
}

std::string_view strip_chars(std::string_view text, std::string_view chars)
{
    const auto first = text.find_first_not_of(chars);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(chars);
    return text.substr(first, last - first + 1);
}

} // namespace vel::detail
