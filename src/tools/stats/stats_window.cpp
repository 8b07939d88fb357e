/*
 * Builds the statistics tabs empty, has the figures computed in a background job and fills the
 * tabs when they come back. The constructor copies the records and the derive inputs into a
 * StatsInput, and the job turns that into a StatsOutcome with either tables or an error text. On
 * success show_tables() fills the trees and the charts, hides the busy row and emits ready(); on
 * failure the busy row stays and carries the message. The tab names link the parts:
 * stats_columns(), table() and show_tables() have to use the same ones.
 */
#include "tools/stats/stats_window.h"

#include "app/app_context.h"
#include "core/app_log.h"
#include "core/derived.h"
#include "core/messages.h"
#include "core/parallel_for.h"
#include "core/text.h"
#include "core/version.h"
#include "library/library.h"
#include "tools/charts/charts_tab.h"
#include "widgets/look.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>
#include <numeric>

namespace vel {

namespace {

// Columns keep their widths while the table is narrower than their sum and
// share out any extra width in proportion to them.
class ColumnStretch : public QObject {
public:
    // The tree is the QObject parent, so it deletes this object and tree_ cannot outlive its
    // target.
    ColumnStretch(QTreeWidget* tree, std::vector<int> widths) : QObject(tree), tree_(tree), widths_(std::move(widths))
    {
        // The viewport is watched, not the tree, because its width is the room left for columns
        // beside the vertical scroll bar.
        tree->viewport()->installEventFilter(this);
        apply();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == tree_->viewport() && event->type() == QEvent::Resize) apply();
        return QObject::eventFilter(watched, event);
    }

private:
    void apply()
    {
        const int total = std::accumulate(widths_.begin(), widths_.end(), 0);
        const int available = tree_->viewport()->width();
        int used = 0;
        for (std::size_t c = 0; c < widths_.size(); ++c) {
            int width = widths_[c];
            // Widths 280 and 220 in a viewport of 750 become 280 * 750 / 500 = 420 and 750 - 420 =
            // 330. The last column takes the remainder, so rounding down leaves no gap at the
            // right edge.
            if (available > total && total > 0) {
                width = c + 1 == widths_.size() ? available - used
                                                : static_cast<int>(static_cast<long long>(widths_[c]) * available / total);
            }
            tree_->setColumnWidth(static_cast<int>(c), width);
            used += width;
        }
    }

    QTreeWidget* tree_;
    std::vector<int> widths_;
};

QTreeWidget* make_tree(QWidget* parent, const std::vector<StatsColumn>& columns)
{
    auto* tree = new QTreeWidget(parent);
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->setItemsExpandable(false);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->setColumnCount(static_cast<int>(columns.size()));
    tree->header()->setMinimumSectionSize(50);
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionResizeMode(QHeaderView::Interactive);
    auto* header = new QTreeWidgetItem();
    std::vector<int> widths;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const int col = static_cast<int>(c);
        header->setText(col, qs(columns[c].heading));
        // The key does not change with the language, so code can identify a column by it whatever
        // the heading says.
        header->setData(col, Qt::UserRole, qs(columns[c].key));
        header->setTextAlignment(col, (columns[c].right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        // The same lower bound as the header's minimum section size; a smaller width would make
        // the sum in ColumnStretch differ from what the header really shows.
        widths.push_back(std::max(50, columns[c].width));
    }
    tree->setHeaderItem(header);
    // Not leaked: the tree owns it, and it sets the first column widths in its constructor.
    new ColumnStretch(tree, std::move(widths));
    return tree;
}

void fill_tree(QTreeWidget* tree, const std::vector<StatsColumn>& columns, const std::vector<StatsRow>& rows)
{
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(rows.size()));
    for (const StatsRow& row : rows) {
        auto* item = new QTreeWidgetItem();
        for (std::size_t c = 0; c < columns.size(); ++c) {
            // Cells are matched to columns by position. A row that is too short gets empty cells,
            // and cells beyond the last column are ignored.
            item->setText(int(c), c < row.size() ? qs(row[c]) : QString());
            item->setTextAlignment(int(c), (columns[c].right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        }
        items.append(item);
    }
    tree->addTopLevelItems(items);
}

// What the worker hands back: the figures, or why there are none.
struct StatsOutcome {
    // Stays empty together with error when the job is cancelled before the computation; the
    // completion handler then does nothing.
    std::optional<StatsTables> tables;
    std::string error;
};

// What the worker reads: its own copy of the records and the derive inputs.
struct StatsInput {
    std::vector<Json> records;
    std::string lang;
    DeriveContext derive;
};

// A copy of every record, made on a few threads while the GUI thread waits
// (so nothing changes a record meanwhile); the worker reads only the copy.
std::vector<Json> copy_records(const RecordList& records)
{
    // Sized in advance so the threads write to separate elements and need no lock.
    std::vector<Json> copies(records.size());
    parallel_for(records.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            // Counted from begin, so each range starts with a call: a range from 100 to 170 makes
            // it at 100, 132 and 164.
            if ((i - begin) % 32 == 0) reserve_thread_heap();
            // A null record becomes an empty object, which keeps the copy as long as the list that
            // record_count() reports.
            copies[i] = records[i] ? *records[i] : Json::object();
        }
    });
    return copies;
}

} // namespace

// The order of the columns has to match the order of the cells in the StatsRow of that tab, since
// fill_tree() pairs them by index. Keys are the same in both languages, only headings differ. An
// unknown tab gives an empty list.
std::vector<StatsColumn> stats_columns(const std::string& tab, const std::string& lang)
{
    auto m = [&](const char* key) { return message(lang, key); };
    if (tab == "overview") return {{"metric", m("metric"), 280, false}, {"value", m("value"), 220, true}};
    if (tab == "numeric")
        return {{"column", pick(lang, "Spalte", "Column"), 180, false}, {"count", pick(lang, "Werte", "Values"), 80, true},
                {"min", "Min", 100, true},
                {"median", "Median", 100, true},
                {"mean", pick(lang, "Mittel", "Mean"), 100, true},
                {"max", "Max", 100, true},
                {"sum", pick(lang, "Summe", "Sum"), 120, true}};
    if (tab == "frequencies")
        return {{"group", m("group"), 150, false},
                {"subgroup", m("subgroup"), 170, false},
                {"value", m("value"), 360, false},
                {"count", m("count"), 90, true},
                {"percent", m("percent"), 90, true}};
    if (tab == "completeness")
        return {{"column", pick(lang, "Spalte", "Column"), 240, false},
                {"filled", pick(lang, "Gefuellt", "Filled"), 90, true},
                {"empty", pick(lang, "Leer", "Empty"), 90, true},
                {"percent", m("percent"), 90, true}};
    return {};
}

StatsWindow::StatsWindow(AppContext& ctx, const RecordList& records)
    : QWidget(ctx.window(), Qt::Window), ctx_(ctx), lang_(ctx.lang()), count_(records.size())
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("stats_window"));
    setWindowTitle(qs(std::string(APP_NAME) + " - " + message(lang_, "stats")));
    resize(1040, 700);
    apply_window_icon(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    notebook_ = new QTabWidget(this);
    notebook_->setObjectName(QStringLiteral("stats_notebook"));
    for (const char* tab : {"overview", "numeric", "frequencies", "completeness"}) {
        QTreeWidget* tree = make_tree(notebook_, stats_columns(tab, lang_));
        tree->setObjectName(qs(std::string("stats_") + tab));
        notebook_->addTab(tree, qs(message(lang_, tab)));
        // Only the four table tabs are entered here, so table("charts") returns nullptr.
        tables_.emplace_back(tab, tree);
    }
    charts_ = new ChartsTab(ctx_, lang_, notebook_);
    notebook_->addTab(charts_, qs(message(lang_, "charts")));
    layout->addWidget(notebook_, 1);

    // Shown while the figures are worked out.
    busy_row_ = new QWidget(this);
    auto* busy = new QHBoxLayout(busy_row_);
    busy->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(qs(message(lang_, "loading")), busy_row_);
    auto* bar = new QProgressBar(busy_row_);
    // An empty range turns the bar into a busy indicator without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumWidth(240);
    busy->addWidget(label);
    busy->addWidget(bar);
    busy->addStretch(1);
    layout->addWidget(busy_row_);

    // Shared so that copying the job's function does not copy the records. The worker moves the
    // records out of it, so the function is good for one run only.
    auto input = std::make_shared<StatsInput>();
    input->records = copy_records(records);
    input->lang = lang_;
    input->derive = stats_derive_context(ctx_.library().derive_context());
    work_ = ctx_.jobs().run(
        this,
        [input](const CancelToken& cancel) {
            StatsOutcome outcome;
            try {
                StatsRecords set(std::move(input->records), input->lang);
                set.derive_display_values(input->derive);
                // Cancelling is checked after the display values are derived, and compute_stats()
                // gets the token to look at during its own work.
                if (!cancel.cancelled()) outcome.tables = compute_stats(set, &cancel);
            } catch (const std::exception& e) {
                // The exception is carried back as text, so logging and the label are handled in
                // the completion function and not on the worker.
                outcome.error = e.what();
            }
            return outcome;
        },
        [this, label, bar](StatsOutcome outcome) {
            if (outcome.tables) {
                show_tables(std::move(*outcome.tables));
            } else if (!outcome.error.empty()) {
                append_app_log("Statistik nicht berechnet: " + outcome.error);
                // Only the bar goes; the row stays visible for the message. ready_ remains false
                // and ready() is not emitted.
                bar->hide();
                label->setText(qs(pick(lang_, "Die Statistik konnte nicht berechnet werden: ", "The statistics could not be computed: ") +
                                  outcome.error));
            }
        });
}

// The window deletes itself on close, so closing it early also tells the job to stop.
StatsWindow::~StatsWindow() { work_.cancel(); }

QTreeWidget* StatsWindow::table(const std::string& tab) const
{
    for (const auto& [name, tree] : tables_) {
        if (name == tab) return tree;
    }
    return nullptr;
}

const std::vector<ChartPlan>& StatsWindow::chart_plans() const { return charts_->chart_plans(); }

void StatsWindow::show_tables(StatsTables tables)
{
    // The pointers refer to the by-value parameter and are valid until the function returns. The
    // names must be ones the constructor put into tables_, because fill_tree() uses the result of
    // table() directly.
    const std::pair<const char*, const std::vector<StatsRow>*> parts[] = {
        {"overview", &tables.overview},
        {"numeric", &tables.numeric},
        {"frequencies", &tables.frequencies},
        {"completeness", &tables.completeness},
    };
    for (const auto& [tab, rows] : parts) fill_tree(table(tab), stats_columns(tab, lang_), *rows);
    charts_->set_charts(std::move(tables.charts));
    busy_row_->hide();
    // Set before the signal, so a slot that asks is_ready() gets true.
    ready_ = true;
    emit ready();
}

} // namespace vel
