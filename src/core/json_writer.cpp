/*
 * Serialises a document by appending to one string, in the layout of dump_json: an indent of 2 and
 * non-ASCII text unescaped. A recursive writer walks the values and passes the current column
 * down, while strings are scanned eight bytes at a time and copied in runs between escapes. Binary
 * data raises a private exception that unwinds the whole recursion. The two entry points differ in
 * what follows: one starts again with dump_json, the other reports an error to its caller.
 */
#include "core/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace vel {

namespace {

// Values dump_json handles in ways not worth repeating here (binary data).
struct Unsupported {};

// Well-formed UTF-8 as the Unicode standard defines it (no overlong forms,
// no surrogates, nothing past U+10FFFF), which is what nlohmann accepts.
bool valid_utf8(const std::string& s)
{
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
    // tests.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The bounds test comes first, so a sequence cut off by the end of the string is invalid
        // instead of being read past.
        auto cont = [&](std::size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
        // C0 and C1 could only start overlong forms of ASCII, so they fall through to the final
        // refusal.
        if (c >= 0xC2 && c <= 0xDF) {
            if (!cont(1)) return false;
            i += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (!cont(1) || !cont(2)) return false;
            const unsigned c1 = p[i + 1];
            // After E0 a second byte below A0 would be overlong; after ED one above 9F would be a
            // surrogate, as ED A0 80 encodes U+D800.
            if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F)) return false;
            i += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            if (!cont(1) || !cont(2) || !cont(3)) return false;
            const unsigned c1 = p[i + 1];
            // The same for four bytes: F0 needs at least 90, and F4 90 80 80 would already be
            // U+110000.
            if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F)) return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

// Multiplying ONES by a byte repeats it in all eight lanes: ONES * 0x20 is 0x2020202020202020.
// HIGH picks the top bit of each lane.
constexpr std::uint64_t ONES = 0x0101010101010101ull;
constexpr std::uint64_t HIGH = 0x8080808080808080ull;

std::uint64_t load8(const char* p)
{
    // memcpy allows a load from any address, without alignment or aliasing trouble.
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

bool any_high(const char* data, std::size_t size)
{
    std::uint64_t bits = 0;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) bits |= load8(data + i);
    // Leftover bytes land in the lowest lane, whose top bit HIGH also covers.
    for (; i < size; ++i) bits |= static_cast<unsigned char>(data[i]);
    return (bits & HIGH) != 0;
}

// Whether one of eight bytes is a control character, a quote or a
// backslash (exact about "whether", not about "which").
bool word_needs_escape(std::uint64_t w)
{
    // Subtracting 0x20 sets the top bit of a lane below it, and ~w drops bytes from 0x80 up. A
    // borrow can mark the lane above wrongly, but only when a lower lane has already matched, so
    // the yes or no stays right.
    const std::uint64_t below_space = (w - ONES * 0x20) & ~w & HIGH;
    const std::uint64_t q = w ^ (ONES * '"');
    const std::uint64_t b = w ^ (ONES * '\\');
    // XOR turns a matching byte into 0, and 0 - 1 gives 0xFF with its top bit set. The backslash
    // test works alike.
    const std::uint64_t quote = (q - ONES) & ~q & HIGH;
    const std::uint64_t backslash = (b - ONES) & ~b & HIGH;
    return (below_space | quote | backslash) != 0;
}

void write_string(std::string& out, const std::string& s)
{
    const char* data = s.data();
    const std::size_t size = s.size();
    // Pure ASCII is valid UTF-8, so the slower check runs only when some byte has its top bit set.
    if (any_high(data, size) && !valid_utf8(s)) {
        // Replacement of broken sequences exactly as the library does it.
        out += Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    static const char* HEX = "0123456789abcdef";
    out += '"';
    // Bytes from run up to i are accepted but not yet copied. For ab"c the quote at 2 flushes ab
    // and moves run to 3; the c follows after the loop.
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < size) {
        while (i + 8 <= size && !word_needs_escape(load8(data + i))) i += 8;
        // Handles the word that stopped the scan, or the tail of fewer than eight bytes, then goes
        // back to whole words.
        const std::size_t stop = std::min(i + 8, size);
        for (; i < stop; ++i) {
            const auto c = static_cast<unsigned char>(data[i]);
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            out.append(data + run, i - run);
            run = i + 1;
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default: {
                const char escaped[6] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0x0F]};
                out.append(escaped, 6);
            }
            }
        }
    }
    out.append(data + run, size - run);
    out += '"';
}

void indent(std::string& out, unsigned width) { out.append(width, ' '); }

// current is the column of the line the value starts on. The opening bracket goes where the text
// now ends; only later lines are indented, members by current + 2 and the closing bracket by
// current.
void write_value(std::string& out, const Json& value, unsigned current)
{
    switch (value.type()) {
    case Json::value_t::object: {
        const auto& object = value.get_ref<const Json::object_t&>();
        if (object.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        const unsigned inner = current + 2;
        // Counts down so that the last member gets no comma.
        std::size_t left = object.size();
        for (const auto& [key, item] : object) {
            indent(out, inner);
            write_string(out, key);
            out += ": ";
            write_value(out, item, inner);
            if (--left) out += ",\n";
        }
        out += '\n';
        indent(out, current);
        out += '}';
        return;
    }
    case Json::value_t::array: {
        const auto& array = value.get_ref<const Json::array_t&>();
        if (array.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        const unsigned inner = current + 2;
        std::size_t left = array.size();
        for (const auto& item : array) {
            indent(out, inner);
            write_value(out, item, inner);
            if (--left) out += ",\n";
        }
        out += '\n';
        indent(out, current);
        out += ']';
        return;
    }
    case Json::value_t::string: write_string(out, value.get_ref<const std::string&>()); return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
        // The longest 64-bit integer takes 20 characters, so the conversion cannot run out of
        // room.
        char buffer[32];
        const auto result = value.is_number_unsigned()
            ? std::to_chars(buffer, buffer + sizeof buffer, value.get<std::uint64_t>())
            : std::to_chars(buffer, buffer + sizeof buffer, value.get<std::int64_t>());
        out.append(buffer, result.ptr);
        return;
    }
    case Json::value_t::number_float: {
        const double number = value.get<double>();
        // JSON has no NaN or infinity, and the conversion below requires a finite number.
        if (!std::isfinite(number)) {
            out += "null";
            return;
        }
        // The library's own shortest round-trip form, so numbers match.
        char buffer[64];
        char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, number);
        out.append(buffer, end);
        return;
    }
    case Json::value_t::discarded: out += "<discarded>"; return;
    case Json::value_t::binary: throw Unsupported{};
    }
}

} // namespace

std::string dump_json_fast(const Json& value)
{
    std::string out;
    try {
        write_value(out, value, 0);
    } catch (const Unsupported&) {
        // The partial text in out is dropped and the whole document written anew.
        return dump_json(value);
    }
    return out;
}

// Appends after text already in out, with indent as the column of the line being continued. With
// indent 2, the member of {"a": 1} goes at column 4 and the closing brace at column 2.
void append_json_fast(std::string& out, const Json& value, unsigned indent)
{
    try {
        write_value(out, value, indent);
    } catch (const Unsupported&) {
        // dump_json cannot start at a given column, so there is no fallback here; what was
        // appended before the throw stays in out.
        throw std::invalid_argument("binary value in a JSON document");
    }
}

} // namespace vel
