#pragma once
// A faster writer for large documents: the same bytes as dump_json (indent 2,
// non-ASCII as it is, keys in order, invalid UTF-8 replaced), several times
// quicker, for the catalog that is rewritten on every change of a mark.

#include "core/json.h"

#include <string>

namespace vel {

std::string dump_json_fast(const Json& value);

} // namespace vel
