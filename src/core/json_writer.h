#pragma once
// A faster writer for large documents: the same bytes as dump_json (indent 2,
// non-ASCII as it is, keys in order, invalid UTF-8 replaced), several times
// quicker, for the catalog that is rewritten on every change of a mark.

#include "core/json.h"

#include <string>

namespace vel {

std::string dump_json_fast(const Json& value);

// The bytes dump_json_fast gives for `value` where it stands `indent` spaces
// deep inside a larger document, appended to `out`. Throws
// std::invalid_argument for binary values (parsed JSON has none), which
// dump_json_fast hands to dump_json.
void append_json_fast(std::string& out, const Json& value, unsigned indent);

} // namespace vel
