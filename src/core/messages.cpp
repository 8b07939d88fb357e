/*
 * Looks up texts by key and language and fills the placeholders in them. The generated rows are
 * copied on first use into parallel vectors plus a key index, which are only read afterwards and
 * so need no lock. The message() overload with arguments looks up the template and hands it to
 * format_message, which shares parse_placeholder with message_placeholders, so both accept the
 * same syntax.
 */
#include "core/messages.h"

#include "core/formats.h"
#include "core/message_table.h"

#include <cctype>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace vel {

namespace {

struct Table {
    std::vector<std::string> keys;
    std::vector<std::string> de;
    std::vector<std::string> en;
    std::unordered_map<std::string_view, std::size_t> index; // views into `keys`
};

const Table& table()
{
    static const Table built = [] {
        Table t;
        t.keys.reserve(detail::MESSAGE_COUNT);
        for (const auto& row : detail::MESSAGE_TABLE) {
            t.keys.emplace_back(row.key);
            t.de.emplace_back(row.de);
            t.en.emplace_back(row.en);
        }
        // Runs once `keys` has its final size: growing the vector would move the strings and leave
        // the views dangling. For a duplicate key, emplace keeps the first row.
        for (std::size_t i = 0; i < t.keys.size(); ++i) t.index.emplace(t.keys[i], i);
        return t;
    }();
    return built;
}

// Unknown keys are answered with the key itself; the answers must outlive the
// call, so they are kept (node storage keeps references stable).
const std::string& unknown_key_text(std::string_view key)
{
    static std::mutex mutex;
    static std::unordered_set<std::string> seen;
    std::lock_guard lock(mutex);
    // For a key seen before, emplace returns the stored string, so repeated lookups add nothing.
    return *seen.emplace(key).first;
}

struct Placeholder {
    std::size_t begin = 0; // position of '{'
    std::size_t end = 0;   // one past '}'
    std::string name;
    int decimals = -1;     // N of ":.Nf", -1 without a format
    bool valid = false;
};

// Parses "{name}" or "{name:.Nf}" starting at `open`.
Placeholder parse_placeholder(std::string_view templ, std::size_t open)
{
    Placeholder p;
    p.begin = open;
    // Takes the nearest '}', so "{a {b}" gives the inner text "a {b", which fails on the space;
    // the callers then go on and find "{b}". On failure `end` may still be 0 and must not be used
    // to move on.
    const std::size_t close = templ.find('}', open + 1);
    if (close == std::string_view::npos) return p;
    p.end = close + 1;
    std::string_view inner = templ.substr(open + 1, close - open - 1);
    const std::size_t colon = inner.find(':');
    std::string_view name = inner.substr(0, colon);
    if (name.empty()) return p;
    for (const char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return p;
    if (colon != std::string_view::npos) {
        const std::string_view precision = inner.substr(colon + 1); // ".2f"
        // Three characters are the least for a dot, one digit and 'f', so ".f" is refused.
        if (precision.size() < 3 || precision.front() != '.' || precision.back() != 'f') return p;
        int n = 0;
        for (const char c : precision.substr(1, precision.size() - 2)) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return p;
            n = n * 10 + (c - '0');
            // Checked after each digit, so a long run of digits cannot overflow `n`; 40 is
            // accepted and 41 is not.
            if (n > 40) return p;
        }
        p.decimals = n;
    }
    p.name = std::string(name);
    p.valid = true;
    return p;
}

std::string value_text(const FmtValue& value, int decimals)
{
    // Text ignores a precision: "{name:.2f}" with a string value inserts the string unchanged.
    if (const auto* s = std::get_if<std::string>(&value.value)) return *s;
    if (const auto* i = std::get_if<long long>(&value.value)) {
        if (decimals >= 0) return format_fixed(static_cast<double>(*i), decimals);
        return std::to_string(*i);
    }
    const double d = std::get<double>(value.value);
    if (decimals >= 0) return format_fixed(d, decimals);
    return format_python_float(d);
}

} // namespace

std::string format_message(std::string_view templ, const FmtArgs& args)
{
    std::string out;
    out.reserve(templ.size() + 32);
    std::size_t pos = 0;
    while (pos < templ.size()) {
        const std::size_t open = templ.find('{', pos);
        if (open == std::string_view::npos) {
            out.append(templ.substr(pos));
            break;
        }
        out.append(templ.substr(pos, open - pos));
        const Placeholder p = parse_placeholder(templ, open);
        const FmtValue* value = nullptr;
        if (p.valid) {
            for (const auto& [name, v] : args) {
                if (name == p.name) {
                    value = &v;
                    break;
                }
            }
        }
        if (!value) {
            // Not a placeholder we can fill: keep the brace and go on after it.
            out += '{';
            // Steps over the brace alone, not the whole candidate, so "{{name}" still gives "{"
            // followed by the value.
            pos = open + 1;
            continue;
        }
        // The inserted text is not scanned again, so braces inside a value stay literal.
        out += value_text(*value, p.decimals);
        pos = p.end;
    }
    return out;
}

const std::string& message(std::string_view lang, std::string_view key)
{
    const Table& t = table();
    const auto it = t.index.find(key);
    if (it == t.index.end()) return unknown_key_text(key);
    return lang == "de" ? t.de[it->second] : t.en[it->second];
}

std::string message(std::string_view lang, std::string_view key, const FmtArgs& args)
{
    return format_message(message(lang, key), args);
}

bool has_message(std::string_view key) { return table().index.contains(key); }

const std::vector<std::string>& message_keys() { return table().keys; }

std::vector<std::string> message_placeholders(std::string_view templ)
{
    std::vector<std::string> names;
    std::size_t pos = 0;
    while ((pos = templ.find('{', pos)) != std::string_view::npos) {
        const Placeholder p = parse_placeholder(templ, pos);
        if (p.valid) {
            // A name used twice in the template is listed twice.
            names.push_back(p.name);
            pos = p.end;
        } else {
            ++pos;
        }
    }
    return names;
}

} // namespace vel
