#include "widgets/table_window.h"

#include "core/messages.h"
#include "core/text.h"
#include "widgets/look.h"
#include "widgets/tree_helpers.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace vel {

namespace {

const std::set<std::string>& right_aligned_keys()
{
    static const std::set<std::string> keys = {"new",   "attr",   "rank",   "size",   "count",    "green",   "score",
                                               "energy", "repeat", "review", "saving", "duration", "flatness",
                                               "lufs",   "lra"};
    return keys;
}

std::optional<double> cell_number(const std::string& cell)
{
    std::string text = trim(cell);
    if (text.empty()) return std::nullopt;
    std::replace(text.begin(), text.end(), ',', '.');
    if (text.front() == '+') text.erase(0, 1);
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || std::isnan(value)) return std::nullopt;
    return value;
}

} // namespace

bool is_right_aligned_table_key(const std::string& key) { return right_aligned_keys().count(key) > 0; }

std::vector<int> table_window_sort_order(const std::vector<std::string>& cells, bool reverse)
{
    std::vector<int> order(cells.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::vector<double> numbers;
    numbers.reserve(cells.size());
    bool numeric = !cells.empty();
    for (const std::string& cell : cells) {
        const auto value = cell_number(cell);
        if (!value) {
            numeric = false;
            break;
        }
        numbers.push_back(*value);
    }
    if (numeric) {
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return reverse ? numbers[std::size_t(b)] < numbers[std::size_t(a)] : numbers[std::size_t(a)] < numbers[std::size_t(b)];
        });
        return order;
    }
    std::vector<std::string> folded;
    folded.reserve(cells.size());
    for (const std::string& cell : cells) folded.push_back(case_fold(cell));
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return reverse ? folded[std::size_t(b)] < folded[std::size_t(a)] : folded[std::size_t(a)] < folded[std::size_t(b)];
    });
    return order;
}

QTreeWidget* table_window_tree(QWidget* window)
{
    return window ? window->findChild<QTreeWidget*>(QStringLiteral("table_window_tree")) : nullptr;
}

QWidget* show_table_window(QWidget* parent, const std::string& lang, const std::string& title, const std::vector<TableWindowColumn>& columns,
                           const std::vector<TableWindowRow>& rows)
{
    auto* window = new QDialog(parent, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setModal(false);
    window->setWindowTitle(qs(title));
    window->resize(980, 560);
    apply_child_icon(window);

    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);

    auto* tree = new QTreeWidget(window);
    tree->setObjectName(QStringLiteral("table_window_tree"));
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->setSortingEnabled(false);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->setColumnCount(static_cast<int>(columns.size()));
    tree->header()->setMinimumSectionSize(50);
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionsClickable(true);

    auto* header = new QTreeWidgetItem();
    std::vector<Qt::Alignment> alignment;
    auto headings = std::make_shared<std::map<QString, QString>>();
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const int col = static_cast<int>(c);
        header->setText(col, qs(columns[c].heading));
        header->setData(col, Qt::UserRole, qs(columns[c].key));
        (*headings)[qs(columns[c].key)] = qs(columns[c].heading);
        const Qt::Alignment align =
            (is_right_aligned_table_key(columns[c].key) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        alignment.push_back(align);
        header->setTextAlignment(col, align);
    }
    tree->setHeaderItem(header);
    for (std::size_t c = 0; c < columns.size(); ++c) tree->setColumnWidth(int(c), std::max(50, columns[c].width));

    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(rows.size()));
    for (const TableWindowRow& row : rows) {
        auto* item = new QTreeWidgetItem();
        for (std::size_t c = 0; c < columns.size(); ++c) {
            item->setText(int(c), c < row.size() ? qs(row[c]) : QString());
            item->setTextAlignment(int(c), alignment[c]);
        }
        items.append(item);
    }
    tree->addTopLevelItems(items);
    layout->addWidget(tree, 1);

    // Every column keeps its own direction: ascending first, then alternating.
    auto directions = std::make_shared<std::map<int, bool>>();
    QObject::connect(tree->header(), &QHeaderView::sectionClicked, tree, [tree, directions](int column) {
        auto it = directions->find(column);
        const bool reverse = it != directions->end() && !it->second ? true : false;
        (*directions)[column] = reverse;
        // All rows out at once: taking them one by one from the front is
        // quadratic (a minute at 50,000 rows).
        const QList<QTreeWidgetItem*> current = tree->invisibleRootItem()->takeChildren();
        std::vector<std::string> cells;
        cells.reserve(std::size_t(current.size()));
        for (const QTreeWidgetItem* item : current)
            cells.push_back(ss(item->text(column)));
        const std::vector<int> order = table_window_sort_order(cells, reverse);
        QList<QTreeWidgetItem*> sorted;
        sorted.reserve(current.size());
        for (const int index : order) sorted.append(current[index]);
        tree->addTopLevelItems(sorted);
    });

    attach_tree_header_tooltips(tree, [lang, headings](const QString& key) {
        const auto it = headings->find(key);
        if (it == headings->end()) return QString();
        return qs(message(lang, "header_tooltip", {{"label", ss(it->second)}}));
    });

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* close = new QPushButton(qs(message(lang, "close")), window);
    close->setObjectName(QStringLiteral("table_window_close"));
    QObject::connect(close, &QPushButton::clicked, window, &QWidget::close);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    window->show();
    return window;
}

} // namespace vel
