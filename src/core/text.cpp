/*
 * Turns byte strings assumed to hold UTF-8 into folded, trimmed, split, escaped or hashed copies.
 * One decoder underlies everything that works by code point: the caller passes a position, gets a
 * code point or INVALID, and finds the position moved on, so a loop up to the end of the text
 * terminates even on broken input. Case changes go through ICU's UTF-16 strings and back, and the
 * digests through Qt. The remaining helpers compare plain bytes, which is enough for searching and
 * splitting because ASCII bytes do not occur inside a multi-byte UTF-8 sequence. No state is kept
 * between calls.
 */
#include "core/text.h"

#include <QByteArrayView>
#include <QCryptographicHash>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace vel {

namespace {

// Lies above U+10FFFF, the largest value decode_utf8 can build, so it cannot be mistaken for a
// decoded character.
constexpr char32_t INVALID = 0xFFFFFFFF;

// Decodes one code point at `pos` and advances it. Invalid input (overlong
// forms, surrogates, values past U+10FFFF, truncated sequences) gives INVALID
// and advances over the maximal ill-formed prefix, at least one byte.
char32_t decode_utf8(std::string_view s, std::size_t& pos)
{
    // The caller must ensure pos < s.size(); nothing here checks it. The cast matters where char
    // is signed, since bytes from 0x80 up would otherwise compare as negative.
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. They end
    // in the last branch, as do stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        // Three-byte forms must start at U+0800, hence E0 A0, and must stop at U+D7FF after ED,
        // hence ED 9F, to keep out the surrogates. The four-byte limits below do the same for
        // U+10000 (F0 90) and U+10FFFF (F4 8F).
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        ++pos;
        return INVALID;
    }
    std::size_t i = pos + 1;
    for (int k = 1; k < len; ++k, ++i) {
        if (i >= s.size()) {
            pos = i;
            return INVALID;
        }
        const auto b = static_cast<unsigned char>(s[i]);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            // The offending byte is not consumed, as it may start a character of its own: E2 82 41
            // gives INVALID for two bytes, then "A".
            pos = i;
            return INVALID;
        }
        // Six payload bits are added per byte: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
        // sign.
        cp = (cp << 6) | (b & 0x3F);
    }
    pos = i;
    return cp;
}

// The white space that str.strip() removes in the scripts users know.
bool is_blank(char32_t cp)
{
    switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string to_std(const icu::UnicodeString& u)
{
    std::string out;
    u.toUTF8String(out);
    return out;
}

icu::UnicodeString from_std(std::string_view text)
{
    // ICU puts U+FFFD in place of ill-formed bytes, so case_fold and to_lower return valid UTF-8
    // even for broken input.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string hash_hex(std::string_view bytes, QCryptographicHash::Algorithm algorithm)
{
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())), algorithm);
    return digest.toHex().toStdString();
}

} // namespace

std::string case_fold(std::string_view text)
{
    icu::UnicodeString u = from_std(text);
    u.foldCase(U_FOLD_CASE_DEFAULT);
    return to_std(u);
}

std::string to_lower(std::string_view text)
{
    icu::UnicodeString u = from_std(text);
    // The root locale keeps the result independent of the user's language; under Turkish rules "I"
    // would become a dotless i.
    u.toLower(icu::Locale::getRoot());
    return to_std(u);
}

std::string trim(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        // Decoding moves a copy of the position, so begin passes a code point only once it is
        // known to be blank. INVALID is not blank and stops the loop.
        if (!is_blank(decode_utf8(text, next))) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        // Skips back over continuation bytes, at most three, the most a UTF-8 sequence can have.
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4)
            --start;
        std::size_t probe = start;
        const char32_t cp = decode_utf8(text, probe);
        // The sequence must end exactly at end. For "a" C2 A0 it does, and the no-break space
        // goes; for "a" followed by a lone A0 the probe stops after "a", so the stray byte is
        // kept.
        if (probe != end || !is_blank(cp)) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::vector<std::string> split_lines(std::string_view text)
{
    // "\n", "\r\n" and "\r" end a line; a final line break adds no empty line.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.emplace_back(text.substr(start, i - start));
        // Steps over the "\n" of a "\r\n" pair, which would otherwise yield an extra empty line.
        // "a\r\n\nb" gives "a", "" and "b".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
    // An empty pattern matches at every position, so the loop below would not end.
    if (from.empty()) return text;
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Continues behind the inserted text, so a replacement containing the pattern is not
        // replaced again: "a" to "aa" turns "aba" into "aabaa".
        pos += to.size();
    }
    return text;
}

std::string sanitize_utf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t cp = decode_utf8(text, pos);
        if (cp == INVALID)
            out += "\xEF\xBF\xBD";
        else
            out.append(text.substr(start, pos - start));
    }
    return out;
}

bool is_valid_utf8(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size())
        if (decode_utf8(text, pos) == INVALID) return false;
    return true;
}

std::size_t utf8_length(std::string_view text)
{
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // An ill-formed prefix counts as one, so the result equals the length after sanitize_utf8.
        decode_utf8(text, pos);
        ++count;
    }
    return count;
}

std::string utf8_substr(std::string_view text, std::size_t start, std::size_t count)
{
    std::size_t pos = 0;
    for (std::size_t i = 0; i < start && pos < text.size(); ++i) decode_utf8(text, pos);
    // A start beyond the end leaves begin at text.size(), which substr accepts, and the result is
    // empty.
    const std::size_t begin = pos;
    for (std::size_t i = 0; i < count && pos < text.size(); ++i) decode_utf8(text, pos);
    return std::string(text.substr(begin, pos - begin));
}

std::string sha1_hex(std::string_view bytes) { return hash_hex(bytes, QCryptographicHash::Sha1); }
std::string sha256_hex(std::string_view bytes) { return hash_hex(bytes, QCryptographicHash::Sha256); }

std::string html_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        // The numeric form is understood by both HTML and XML, whereas HTML 4 does not define
        // &apos;.
        case '\'': out += "&#x27;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace vel
