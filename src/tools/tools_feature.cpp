#include "tools/tools_feature.h"

#include "app/app_context.h"
#include "tools/html_window.h"
#include "tools/playlist_export.h"

namespace vel {

void install_tools(AppContext& ctx, TrackTable& table)
{
    ctx.register_operation("open_html_window", [&ctx] { open_html_window(ctx); });
    ctx.register_operation("export_playlist_dialog", [&ctx, &table] { export_playlist_dialog(ctx, table); });

    // Statistics and the internet search register their operations when
    // they are built; until then their buttons stay disabled.
    ctx.add_toolbar_button("html_button", "html_window", "open_html_window");
    ctx.add_toolbar_button("stats_button", "stats", "show_stats:all");
    ctx.add_toolbar_button("internet_button", "search_more", "search_more_music");
}

} // namespace vel
