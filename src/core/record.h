#pragma once
// Record model: identity and aliases, display texts and numbers of fields,
// the audio file of a record, its added time and file URIs.

#include "core/json.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

std::string record_identity(const Json& record);
std::string legacy_record_hash(const Json& record);
std::vector<std::string> record_identity_aliases(const Json& record);
// Hands the aliases to `visit` in alias order, computing each only when the
// one before did not stop the walk (visit returns true to stop); the views
// are valid during the call only. Returns whether the walk was stopped.
bool visit_identity_aliases(const Json& record, const std::function<bool(std::string_view alias)>& visit);

// First record in list order whose aliases contain `key`; nullptr when none.
RecordPtr record_by_identity(const RecordList& records, std::string_view key);

std::string record_value(const Json& record, std::string_view key);
// record_value for a value already looked up under `key`.
std::string display_value(std::string_view key, const Json& value);
std::optional<double> numeric_value(const Json& record, std::string_view key);
// Text form of any JSON value to a number (same rules as numeric_value).
std::optional<double> numeric_json(const Json& value);

fs::path local_track_path(const Json& record);
std::string infer_record_added_at(const Json& record);
std::string file_url(const fs::path& path);

// The set of all aliases of a list of records (taken before a search, an
// import or a recovery to tell new records from known ones).
std::vector<std::string> catalog_identity_set(const RecordList& records);

// True when two alias lists share an entry.
bool aliases_intersect(const std::vector<std::string>& a, const std::vector<std::string>& b);

} // namespace vel
