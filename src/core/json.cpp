#include "core/json.h"

#include "core/formats.h"

#include <simdjson.h>

#include <fstream>
#include <sstream>

namespace vel {

namespace {

// Builds the ordered document from simdjson's DOM. Keys are appended in
// document order; a repeated key keeps its first position and its last
// value, as nlohmann's own parser does.
Json to_json(simdjson::dom::element element)
{
    using simdjson::dom::element_type;
    switch (element.type()) {
    case element_type::OBJECT: {
        Json out = Json::object();
        auto& members = out.get_ref<Json::object_t&>();
        const simdjson::dom::object object = element.get_object().value_unsafe();
        members.reserve(object.size());
        for (const auto field : object) {
            auto existing = members.end();
            // Objects are small (a record has a few dozen fields), so a linear
            // look-up for repeated keys is cheaper than any hashing.
            for (auto it = members.begin(); it != members.end(); ++it) {
                if (it->first.size() == field.key.size() && it->first == field.key) {
                    existing = it;
                    break;
                }
            }
            if (existing != members.end())
                existing->second = to_json(field.value);
            else
                members.emplace_back(std::string(field.key), to_json(field.value));
        }
        return out;
    }
    case element_type::ARRAY: {
        Json out = Json::array();
        auto& items = out.get_ref<Json::array_t&>();
        const simdjson::dom::array array = element.get_array().value_unsafe();
        items.reserve(array.size());
        for (const auto item : array) items.push_back(to_json(item));
        return out;
    }
    case element_type::STRING:
        return Json(std::string(element.get_string().value_unsafe()));
    case element_type::INT64: {
        const std::int64_t v = element.get_int64().value_unsafe();
        // nlohmann stores non-negative integers as unsigned; keep both parsers alike.
        if (v >= 0) return Json(static_cast<std::uint64_t>(v));
        return Json(v);
    }
    case element_type::UINT64:
        return Json(element.get_uint64().value_unsafe());
    case element_type::DOUBLE:
        return Json(element.get_double().value_unsafe());
    case element_type::BOOL:
        return Json(element.get_bool().value_unsafe());
    case element_type::NULL_VALUE:
        return Json(nullptr);
    }
    return Json(nullptr);
}

// Copying, comparing and writing a document recurse once per level, so a
// file or a server answer nested a million levels deep would overflow the
// stack. simdjson refuses past this depth by default; the slow parser gets the
// same limit. Real documents of ours nest a handful of levels.
constexpr std::size_t MAX_JSON_DEPTH = simdjson::DEFAULT_MAX_DEPTH;

bool nesting_too_deep(std::string_view bytes)
{
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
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
    simdjson::dom::parser parser;
    const simdjson::padded_string padded(bytes.data(), bytes.size());
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) == simdjson::SUCCESS) {
        try {
            return to_json(root);
        } catch (const std::exception&) {
            // Out of memory or similar: let the slower parser decide below.
        }
    }
    // simdjson refuses a few inputs nlohmann accepts (integers past 64 bits,
    // a leading byte-order mark). Those are rare, so the slow parser decides;
    // it also gives the error text.
    return parse_json(bytes, error);
}

std::optional<Json> parse_json(std::string_view bytes, std::string* error)
{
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
    buffer << in.rdbuf();
    if (in.bad()) {
        if (error) *error = "cannot read file";
        return std::nullopt;
    }
    return std::move(buffer).str();
}

std::optional<Json> read_json_file(const fs::path& path, std::string* error)
{
    const auto bytes = read_file_bytes(path, error);
    if (!bytes) return std::nullopt;
    return parse_json_fast(*bytes, error);
}

std::string json_text(const Json& value)
{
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
