#pragma once
// The message table (German and English, same keys, same placeholders) and
// the one formatter for {name} and {name:.Nf}.

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vel {

// A value to insert into a message. Integers print without decimals,
// doubles print like Python's str() unless the placeholder asks for .Nf.
struct FmtValue {
    std::variant<std::string, double, long long> value;
    FmtValue(std::string v) : value(std::move(v)) {}
    FmtValue(std::string_view v) : value(std::string(v)) {}
    FmtValue(const char* v) : value(std::string(v)) {}
    FmtValue(double v) : value(v) {}
    FmtValue(float v) : value(static_cast<double>(v)) {}
    FmtValue(int v) : value(static_cast<long long>(v)) {}
    FmtValue(long v) : value(static_cast<long long>(v)) {}
    FmtValue(long long v) : value(v) {}
    FmtValue(unsigned v) : value(static_cast<long long>(v)) {}
    FmtValue(unsigned long v) : value(static_cast<long long>(v)) {}
    FmtValue(unsigned long long v) : value(static_cast<long long>(v)) {}
};
using FmtArgs = std::vector<std::pair<std::string, FmtValue>>;

// Fills {name} and {name:.Nf}. Unknown placeholders stay as they are.
std::string format_message(std::string_view templ, const FmtArgs& args);

// The text of a key in "de" or "en" (any other language counts as "en");
// an unknown key gives the key itself.
const std::string& message(std::string_view lang, std::string_view key);
std::string message(std::string_view lang, std::string_view key, const FmtArgs& args);

bool has_message(std::string_view key);
// Keys in table order (385).
const std::vector<std::string>& message_keys();

// Placeholder names of a template, in order of appearance.
std::vector<std::string> message_placeholders(std::string_view templ);

// "de" or "en" picked at the place of use.
inline const char* pick(std::string_view lang, const char* de, const char* en) { return lang == "de" ? de : en; }

} // namespace vel
