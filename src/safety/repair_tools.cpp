/*
 * Starts both catalog tools by constructing one controller object for each.
 */
#include "safety/repair_tools.h"

#include "safety/recovery_window.h"
#include "safety/repair_window.h"

namespace vel {

void install_repair_tools(AppContext& ctx)
{
    new CatalogRecovery(ctx);
    new CatalogRepair(ctx);
}

} // namespace vel
