#include "search/search_run.h"

#include <cstdio>

namespace gen {
// Placeholder until the archive search lands.
int run_search_form(const GeneratorOptions&)
{
    std::fprintf(stderr, "velmora-catalog: the internet search is not available in this build\n");
    return 3;
}
} // namespace gen
