#pragma once
#include "options.h"

namespace gen {
// The search form: query the archives, download, analyse, merge into the
// catalog under its lock, write every output. Returns the process exit code.
int run_search_form(const GeneratorOptions& options);
} // namespace gen
