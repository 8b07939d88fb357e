#pragma once
// A core report in the generic table window. Each report keeps its last
// window: running it again replaces that window in its place, so reports
// do not pile up.

#include <QPointer>
#include <QWidget>

#include <map>
#include <string>

namespace vel {

class AppContext;
struct Report;

using OpenReports = std::map<std::string, QPointer<QWidget>>;

// Opens `report` as the window of `name` (its object name too); its rows
// move into the window.
QWidget* show_report_window(AppContext& ctx, OpenReports& open, const std::string& name, Report report);

} // namespace vel
