#pragma once
// Parsing of large documents (the catalog, the curation store): the same
// result as parse_json_fast, with repeated keys found by hashing in large
// objects. An ordered object finds members by a scan, so checking each new
// key against the ones before is quadratic: a store with 200,000 aliases
// would take minutes.

#include "core/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace vel {

// A repeated key keeps its first position and its last value. Invalid UTF-8
// or invalid JSON gives nullopt and, when given, an error text.
std::optional<Json> parse_json_large(std::string_view bytes, std::string* error = nullptr);

} // namespace vel
