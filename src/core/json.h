#pragma once
// JSON documents of the program: catalog, settings, curation store, queue, ...
// Always nlohmann::ordered_json, so keys keep the order in which they were read.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A loaded record is shared by reference between the loaded list, the visible
// list and every open window until the next catalog load replaces them all.
using RecordPtr = std::shared_ptr<Json>;
using RecordList = std::vector<RecordPtr>;

// Parses bytes with simdjson and builds the ordered document (the builder of
// json_reader.h; parse_json_large is the same function). Invalid UTF-8 or
// invalid JSON gives nullopt and, when given, an error text.
std::optional<Json> parse_json_fast(std::string_view bytes, std::string* error = nullptr);

// nlohmann's own parser, for small files. Same contract as parse_json_fast.
std::optional<Json> parse_json(std::string_view bytes, std::string* error = nullptr);

// Serialises with an indent of 2, non-ASCII written as it is, keys in order.
// Invalid UTF-8 inside strings is replaced instead of throwing.
std::string dump_json(const Json& value);

// Whole file as bytes; nullopt (and an error text) when it cannot be read.
std::optional<std::string> read_file_bytes(const fs::path& path, std::string* error = nullptr);

// Reads and parses a JSON file; nullopt when missing, unreadable or invalid.
std::optional<Json> read_json_file(const fs::path& path, std::string* error = nullptr);

// The text form of a value as the program shows it: strings as they are,
// integers without decimals, other numbers in their shortest form, booleans
// as "True"/"False", null as "None", arrays/objects as compact JSON.
std::string json_text(const Json& value);

// Field access that never throws: the member or null when absent or when
// `object` is not an object.
const Json& field(const Json& object, std::string_view key);

// A member's string when it is a string, else the fallback.
std::string string_field(const Json& object, std::string_view key, std::string_view fallback = {});

// Python-like truthiness: null, false, 0, "" and empty containers are false.
bool json_truthy(const Json& value);

} // namespace vel
