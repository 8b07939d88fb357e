#include "search/search_feature.h"

#include "app/app_context.h"
#include "search/builder_runner.h"

namespace vel {

void install_search(AppContext& ctx)
{
    // Every generator run of the program goes through it, also the rebuild
    // of "Regenerate HTML/exports" the context registers with it.
    install_builder_runner(ctx);
}

} // namespace vel
