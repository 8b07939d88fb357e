/*
 * Registers one operation per scope and opens a statistics window over the records that scope
 * selects; a scope other than "visible" or "selected" means the whole library.
 */
#include "tools/stats/stats_feature.h"

#include "app/app_context.h"
#include "library/library.h"
#include "table/track_table.h"
#include "tools/stats/stats_window.h"

namespace vel {

void install_stats(AppContext& ctx, TrackTable& table)
{
    // scope points at a string literal, so the captured pointer stays valid after the loop; ctx
    // and table are held by reference and must outlive the operations.
    for (const char* scope : {"all", "visible", "selected"})
        ctx.register_operation(std::string("show_stats:") + scope, [&ctx, &table, scope] { show_stats(ctx, table, scope); });
}

StatsWindow* show_stats(AppContext& ctx, const TrackTable& table, const std::string& scope)
{
    RecordList records;
    if (scope == "visible") {
        records = table.visible_records();
    } else if (scope == "selected") {
        records = table.selected_records();
        if (records.empty()) {
            records = table.visible_records();
            // Said only when a window opens: an empty list reports nothing.
            if (!records.empty()) ctx.set_status(ctx.text("stats_selected_empty"));
        }
    } else {
        records = ctx.library().records();
    }
    if (records.empty()) return nullptr;
    auto* window = new StatsWindow(ctx, records);
    window->show();
    return window;
}

} // namespace vel
