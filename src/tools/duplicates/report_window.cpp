/*
 * Turns a core report into the columns and rows of the generic table window and swaps it for the
 * window last opened under the same name.
 */
#include "tools/duplicates/report_window.h"

#include "app/app_context.h"
#include "core/report_rows.h"
#include "core/text.h"
#include "widgets/table_window.h"

#include <utility>

namespace vel {

QWidget* show_report_window(AppContext& ctx, OpenReports& open, const std::string& name, Report report)
{
    std::vector<TableWindowColumn> columns;
    columns.reserve(report.columns.size());
    for (const ReportColumn& column : report.columns) columns.push_back({column.key, column.heading, column.width});
    QPointer<QWidget>& slot = open[name];
    // Stays null when no earlier window is open; isValid() is then false and the new window keeps
    // its own size and place.
    QRect geometry;
    if (slot) {
        geometry = slot->geometry();
        slot->close();
    }
    QWidget* window = show_table_window(ctx.window(), ctx.lang(), report.title, columns, std::move(report.rows));
    window->setObjectName(qs(name));
    if (geometry.isValid()) window->setGeometry(geometry);
    slot = window;
    return window;
}

} // namespace vel
