/*
 * Turns bytes into documents and documents into text, and reads single values out of them without
 * throwing on a wrong shape. A file is read whole and then handed to parse_json_fast, whose shared
 * builder falls back to parse_json here when simdjson refuses the input. That slower parser checks
 * nesting before it builds anything. The value helpers dispatch on the stored type, and the
 * lookups share one null value for whatever is absent.
 */
#include "core/json.h"

#include "core/formats.h"
#include "core/json_reader.h"
#include "core/record_fields.h"

#include <simdjson.h>

#include <fstream>
#include <sstream>

namespace vel {

namespace {

// Copying, comparing and writing a document recurse once per level, so a
// file or a server answer nested a million levels deep would overflow the
// stack. simdjson refuses past this depth by default; the slow parser gets the
// same limit. Real documents of ours nest a handful of levels.
constexpr std::size_t MAX_JSON_DEPTH = simdjson::DEFAULT_MAX_DEPTH;

// Counts open brackets in one flat pass, so the check itself cannot exhaust the stack. It does not
// match bracket kinds; malformed input is left for the parser to report.
bool nesting_too_deep(std::string_view bytes)
{
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (in_string) {
            // The byte after a backslash is skipped, so an escaped quote does not end the string
            // and brackets inside strings stay uncounted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Exactly MAX_JSON_DEPTH open levels pass; the next opening bracket is refused.
            if (++depth > MAX_JSON_DEPTH) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

} // namespace

std::optional<Json> parse_json_fast(std::string_view bytes, std::string* error)
{
    // One builder from simdjson for every reader (json_reader.cpp).
    return parse_json_large(bytes, error);
}

std::optional<Json> parse_json(std::string_view bytes, std::string* error)
{
    // Must come before the parse, so that no over-deep document is ever built.
    if (nesting_too_deep(bytes)) {
        if (error) *error = "JSON nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
        return std::nullopt;
    }
    try {
        return Json::parse(bytes.begin(), bytes.end());
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

std::string dump_json(const Json& value)
{
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> read_file_bytes(const fs::path& path, std::string* error)
{
    std::error_code ec;
    // On some systems a directory opens like a file and fails only when read. If the check itself
    // fails it gives false, and the open below decides.
    if (fs::is_directory(path, ec)) {
        if (error) *error = "is a directory";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open file";
        return std::nullopt;
    }
    std::ostringstream buffer;
    // An empty file sets the fail bit on buffer, not on in, so it yields an empty string rather
    // than an error.
    buffer << in.rdbuf();
    if (in.bad()) {
        if (error) *error = "cannot read file";
        return std::nullopt;
    }
    return std::move(buffer).str();
}

std::optional<Json> read_json_file(const fs::path& path, std::string* error)
{
    const auto bytes = detail::read_whole_file(path, error);
    if (!bytes) return std::nullopt;
    return parse_json_fast(*bytes, error);
}

std::string json_text(const Json& value)
{
    // Only the outermost value gets this treatment: the string a gives a and true gives True, but
    // an array of both gives ["a",true].
    switch (value.type()) {
    case Json::value_t::string:
        return value.get_ref<const std::string&>();
    case Json::value_t::number_integer:
        return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
        return format_python_float(value.get<double>());
    case Json::value_t::boolean:
        return value.get<bool>() ? "True" : "False";
    case Json::value_t::null:
    case Json::value_t::discarded:
        return "None";
    default:
        return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

// The result refers into object or to the static null, so it must not be used after object is gone
// or changed.
const Json& field(const Json& object, std::string_view key)
{
    static const Json null_value;
    if (!object.is_object()) return null_value;
    const auto it = object.find(key);
    return it == object.end() ? null_value : *it;
}

std::string string_field(const Json& object, std::string_view key, std::string_view fallback)
{
    const Json& value = field(object, key);
    // An empty string is still a string and is returned as it is; the fallback serves only absent
    // members and other types.
    if (value.is_string()) return value.get_ref<const std::string&>();
    return std::string(fallback);
}

bool json_truthy(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return false;
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
        return value.get<std::uint64_t>() != 0;
    // Negative zero counts as false, NaN as true, since NaN differs from 0.0.
    case Json::value_t::number_float:
        return value.get<double>() != 0.0;
    case Json::value_t::string:
        return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
        return !value.empty();
    }
    return false;
}

} // namespace vel
