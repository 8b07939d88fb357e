#include "writers/markup.h"

#include "core/text.h"

namespace gen {

std::string xml_text(std::string_view text)
{
    const std::string clean = vel::is_valid_utf8(text) ? std::string(text) : vel::sanitize_utf8(text);
    std::string out;
    out.reserve(clean.size() + 16);
    for (std::size_t i = 0; i < clean.size(); ++i) {
        // Unsigned, so that the bytes of multi-byte characters, 0x80 and up, are not taken for
        // control characters below.
        const unsigned char c = static_cast<unsigned char>(clean[i]);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case '\t': case '\n': case '\r': out += static_cast<char>(c); break;
        default:
            if (c < 0x20 || c == 0x7f)
                break; // not allowed in XML 1.0 (DEL is allowed but useless)
            // U+FFFE and U+FFFF are not XML characters either (EF BF BE/BF).
            if (c == 0xEF && i + 2 < clean.size() && static_cast<unsigned char>(clean[i + 1]) == 0xBF &&
                (static_cast<unsigned char>(clean[i + 2]) == 0xBE || static_cast<unsigned char>(clean[i + 2]) == 0xBF)) {
                // Two more bytes are skipped here and the loop steps over the first.
                i += 2;
                break;
            }
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string script_safe_json(std::string_view json)
{
    std::string out;
    out.reserve(json.size() + json.size() / 16);
    for (char c : json) {
        switch (c) {
        // Works without parsing: in JSON these three characters can occur only inside strings,
        // where the escape means the same.
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace gen
