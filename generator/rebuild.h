#pragma once
// The rebuild form (--reuse-json): every output regenerated from the catalog.

#include "core/json.h"
#include "options.h"

#include <string>

namespace gen {

// Checks the shape the outputs rely on: a JSON object whose `records`, when
// present, is a list of objects. Returns an error text, empty when usable.
std::string catalog_shape_error(const vel::Json& document);

// Returns the process exit code; failures are reported on stderr.
int run_rebuild(const GeneratorOptions& options);

} // namespace gen
