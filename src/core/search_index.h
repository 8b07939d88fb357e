#pragma once
// Offline search index: identity -> case-folded text of all cells.

#include "core/curation_store.h"
#include "core/derived.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace vel {

using SearchIndex = std::unordered_map<std::string, std::string>;

// On the calling thread: the context's callbacks are called as they are.
SearchIndex build_search_index(const RecordList& records, const DeriveContext& ctx);
// The same on several threads, with the aliases of every record at hand
// (index-aligned, as load_catalog gives them): marks come from `marks`
// instead of ctx.curation_status, and ctx.local_file_exists is called under
// a lock, one call at a time.
SearchIndex build_search_index(const RecordList& records, const DeriveContext& ctx,
                               const std::vector<std::vector<std::string>>& aliases, const CurationIndex& marks);
std::string search_text_for_record(const Json& record, const DeriveContext& ctx);

} // namespace vel
