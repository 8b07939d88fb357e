#pragma once
// Offline search index: identity -> case-folded text of all cells.

#include "core/derived.h"

#include <string>
#include <unordered_map>

namespace vel {

using SearchIndex = std::unordered_map<std::string, std::string>;

SearchIndex build_search_index(const RecordList& records, const DeriveContext& ctx);
std::string search_text_for_record(const Json& record, const DeriveContext& ctx);

} // namespace vel
