#include "core/json_reader.h"

#include <simdjson.h>

#include <unordered_map>

namespace vel {

namespace {

// Up to this many members a scan for repeated keys is cheaper than hashing.
constexpr std::size_t SCAN_LIMIT = 128;

Json build(simdjson::dom::element element);

Json build_object(simdjson::dom::object object)
{
    Json out = Json::object();
    auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
    const std::size_t size = object.size();
    members.reserve(size);
    if (size <= SCAN_LIMIT) {
        for (const auto field : object) {
            bool repeated = false;
            for (auto& member : members) {
                if (member.first.size() == field.key.size() && member.first == field.key) {
                    member.second = build(field.value);
                    repeated = true;
                    break;
                }
            }
            if (!repeated) members.emplace_back(std::string(field.key), build(field.value));
        }
        return out;
    }
    // Keys point into the parser's buffer, which outlives this call.
    std::unordered_map<std::string_view, std::size_t> positions;
    positions.reserve(size);
    for (const auto field : object) {
        const auto [it, fresh] = positions.emplace(field.key, members.size());
        if (fresh) members.emplace_back(std::string(field.key), build(field.value));
        else members[it->second].second = build(field.value);
    }
    return out;
}

Json build(simdjson::dom::element element)
{
    using simdjson::dom::element_type;
    switch (element.type()) {
    case element_type::OBJECT: return build_object(element.get_object().value_unsafe());
    case element_type::ARRAY: {
        Json out = Json::array();
        auto& items = out.get_ref<Json::array_t&>();
        const simdjson::dom::array array = element.get_array().value_unsafe();
        items.reserve(array.size());
        for (const auto item : array) items.push_back(build(item));
        return out;
    }
    case element_type::STRING: return Json(std::string(element.get_string().value_unsafe()));
    case element_type::INT64: {
        const std::int64_t v = element.get_int64().value_unsafe();
        // nlohmann stores non-negative integers as unsigned; keep both alike.
        if (v >= 0) return Json(static_cast<std::uint64_t>(v));
        return Json(v);
    }
    case element_type::UINT64: return Json(element.get_uint64().value_unsafe());
    case element_type::DOUBLE: return Json(element.get_double().value_unsafe());
    case element_type::BOOL: return Json(element.get_bool().value_unsafe());
    case element_type::NULL_VALUE: return Json(nullptr);
    }
    return Json(nullptr);
}

} // namespace

std::optional<Json> parse_json_large(std::string_view bytes, std::string* error)
{
    {
        // A parser of its own each time: its buffers take several times the
        // document's size, too much to keep after a large catalog.
        simdjson::dom::parser parser;
        const simdjson::padded_string padded(bytes.data(), bytes.size());
        simdjson::dom::element root;
        if (parser.parse(padded).get(root) == simdjson::SUCCESS) {
            try {
                return build(root);
            } catch (const std::exception&) {
                // Out of memory or similar: the other parser decides below.
            }
        }
    }
    // simdjson refuses a few inputs nlohmann accepts (integers past 64 bits,
    // a leading byte-order mark); those are rare and small.
    return parse_json_fast(bytes, error);
}

} // namespace vel
