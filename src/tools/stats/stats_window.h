#pragma once
// The statistics window: a notebook with Overview, Numeric, Frequencies,
// Completeness and Charts over a fixed copy of records taken when it opens.
// The figures are worked out on a worker; the tabs show them when ready.

#include "core/background_jobs.h"
#include "core/json.h"
#include "core/stats.h"

#include <QWidget>

#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QTabWidget;
class QTreeWidget;

namespace vel {

class AppContext;
class ChartsTab;

// A column of one of the window's tables.
struct StatsColumn {
    std::string key;
    std::string heading;
    int width = 100;
    bool right = false;
};
// The columns of "overview", "numeric", "frequencies" or "completeness".
std::vector<StatsColumn> stats_columns(const std::string& tab, const std::string& lang);

class StatsWindow : public QWidget {
    Q_OBJECT
public:
    StatsWindow(AppContext& ctx, const RecordList& records);
    ~StatsWindow() override;

    const std::string& lang() const { return lang_; }
    std::size_t record_count() const { return count_; }
    QTabWidget* notebook() const { return notebook_; }
    // The table of a tab by name ("overview", ...).
    QTreeWidget* table(const std::string& tab) const;
    ChartsTab* charts_tab() const { return charts_; }
    const std::vector<ChartPlan>& chart_plans() const;
    // The figures are shown.
    bool is_ready() const { return ready_; }

signals:
    void ready();

private:
    void show_tables(StatsTables tables);

    AppContext& ctx_;
    std::string lang_;
    std::size_t count_ = 0;
    QTabWidget* notebook_ = nullptr;
    std::vector<std::pair<std::string, QTreeWidget*>> tables_;
    ChartsTab* charts_ = nullptr;
    QWidget* busy_row_ = nullptr;
    CancelToken work_;
    bool ready_ = false;
};

} // namespace vel
