/*
 * Registers four report operations that run a core report over the loaded records and pass it to a
 * report window. The handlers share one map of open windows, keyed by operation name, so running a
 * report again finds its own earlier window. Three of them end at an empty report with a message;
 * the cluster report is shown whatever its row count.
 */
#include "tools/duplicates/duplicates_feature.h"

#include "app/app_context.h"
#include "core/duplicates.h"
#include "core/text.h"
#include "core/version.h"
#include "library/library.h"
#include "platform/dialogs.h"
#include "tools/duplicates/report_window.h"

#include <memory>
#include <utility>

namespace vel {

namespace {

// An empty report is told in the status line and an information box.
void tell_empty(AppContext& ctx, const char* message_key, const QString& title)
{
    ctx.set_status(ctx.text(message_key));
    ctx.dialogs().info(ctx.window(), title, ctx.qtext(message_key));
}

} // namespace

void install_duplicate_tools(AppContext& ctx)
{
    // Shared because the handlers live on after this function returns: each lambda holds a copy of
    // the pointer, which keeps the map alive.
    auto open = std::make_shared<OpenReports>();
    ctx.register_operation("show_duplicates", [&ctx, open] {
        Report report = duplicate_report(ctx.library().records(), ctx.lang());
        if (report.rows.empty()) return tell_empty(ctx, "duplicates_none", qs(APP_NAME));
        show_report_window(ctx, *open, "show_duplicates", std::move(report));
    });
    ctx.register_operation("show_fingerprint_duplicates", [&ctx, open] {
        Report report = fingerprint_duplicate_report(ctx.library().records(), ctx.library().derive_context());
        if (report.rows.empty()) return tell_empty(ctx, "fingerprint_duplicates_none", qs(APP_NAME));
        show_report_window(ctx, *open, "show_fingerprint_duplicates", std::move(report));
    });
    // An empty catalog gives an empty table here: every record is a cluster.
    ctx.register_operation("show_fingerprint_clusters", [&ctx, open] {
        show_report_window(ctx, *open, "show_fingerprint_clusters",
                    fingerprint_cluster_report(ctx.library().records(), ctx.library().derive_context()));
    });
    ctx.register_operation("show_best_version_assistant", [&ctx, open] {
        Report report = best_version_report(ctx.library().records(), ctx.library().derive_context());
        // The box carries the assistant's own name here; the other two empty reports use the
        // application name.
        if (report.rows.empty()) return tell_empty(ctx, "best_version_none", ctx.qtext("best_version_assistant"));
        show_report_window(ctx, *open, "show_best_version_assistant", std::move(report));
    });
}

} // namespace vel
