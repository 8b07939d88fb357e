/*
 * Turns mouse events on the track table and its heading into tooltips, cursor shapes, link
 * opening, mark changes, playback and menus. One event filter receives the events of both areas
 * and passes them to a handler, which asks the table which column and record lie under the point.
 * Events go on to Qt's own handling afterwards, except the right press, whose selection is done
 * here. Actions that depend on the view's reaction to a click are therefore put off with short
 * timers. Other subsystems hook their own row menu entries in by message key.
 */
#include "table/table_pointer.h"

#include "app/app_context.h"
#include "library/library.h"
#include "core/curation_store.h"
#include "table/column_layout.h"
#include "table/record_cache.h"
#include "widgets/tooltip.h"
#include "table/track_table.h"
#include "core/formats.h"
#include "core/record.h"
#include "core/text.h"

#include <QAction>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMouseEvent>
#include <QTableView>
#include <QTimer>

namespace vel {

// The tooltip is created on the table's viewport, so the table's view must exist before this
// object is built. No events arrive until attach is called.
TablePointer::TablePointer(AppContext& ctx, TrackTable& table)
    : ctx_(ctx), table_(table), tip_(new ToolTip(table.view()->viewport()))
{
}

TablePointer::~TablePointer() = default;

// Null once the menu has closed: it deletes itself then, and the QPointer notices.
QMenu* TablePointer::last_menu() const { return last_menu_.data(); }

// Without mouse tracking Qt sends move events only while a button is held, and hovering would show
// nothing. Scroll areas receive their mouse events on the viewport, hence the filters there as
// well as on the heading.
void TablePointer::attach()
{
    QTableView* view = table_.view();
    view->setMouseTracking(true);
    view->viewport()->setMouseTracking(true);
    view->horizontalHeader()->setMouseTracking(true);
    // Heading tooltips need motion events without a pressed button.
    view->horizontalHeader()->viewport()->setMouseTracking(true);
    view->viewport()->installEventFilter(this);
    view->horizontalHeader()->installEventFilter(this);
    view->horizontalHeader()->viewport()->installEventFilter(this);
}

// Sets both viewports whichever one the pointer is over, so moving from a link cell to the heading
// leaves no old hand cursor behind.
void TablePointer::set_hand(bool hand)
{
    QTableView* view = table_.view();
    const Qt::CursorShape shape = hand ? Qt::PointingHandCursor : Qt::ArrowCursor;
    view->viewport()->setCursor(shape);
    // On the heading's viewport: the heading itself resets its own cursor.
    view->horizontalHeader()->viewport()->setCursor(shape);
}

bool TablePointer::eventFilter(QObject* watched, QEvent* event)
{
    QTableView* view = table_.view();
    QHeaderView* header = view->horizontalHeader();
    const bool on_viewport = watched == view->viewport();
    const bool on_header = watched == header || watched == header->viewport();
    if (!on_viewport && !on_header) return QObject::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint pos = mouse->position().toPoint();
        if (on_viewport) on_tree_motion(pos, mouse->globalPosition().toPoint());
        else on_header_motion(pos, mouse->globalPosition().toPoint());
        break;
    }
    // Shared by table and heading, since both use the same tooltip and cursor state.
    case QEvent::Leave:
        on_tree_leave();
        break;
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint pos = mouse->position().toPoint();
        if (mouse->button() == Qt::RightButton) {
            if (on_header) on_header_right_click(pos, mouse->globalPosition().toPoint());
            else on_tree_right_click(pos, mouse->globalPosition().toPoint());
            return true; // the row selection of a right click is ours
        }
        if (mouse->button() == Qt::LeftButton && on_viewport) on_tree_left_click(pos);
        break;
    }
    case QEvent::MouseButtonDblClick: {
        // Comes instead of the second press of a quick pair of clicks.
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && on_viewport) on_tree_double_click(mouse->position().toPoint());
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A dragged column width is kept as soon as the button is released.
        if (mouse->button() == Qt::LeftButton) {
            // Runs after the view has finished handling the release. A plain click gets here too,
            // because the event does not say whether a width was dragged. With the table as
            // context, a pending call is dropped when the table is destroyed.
            QTimer::singleShot(0, &table_, [this] { table_.columns().save_column_state(); });
        }
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void TablePointer::on_header_motion(const QPoint& header_pos, const QPoint& global_pos)
{
    QHeaderView* header = table_.view()->horizontalHeader();
    // The logical index is the column number COLUMNS is ordered by; it is -1 to the right of the
    // last heading.
    const int section = header->logicalIndexAt(header_pos);
    if (section < 0 || section >= COLUMN_COUNT) {
        set_hand(false);
        tip_->hide();
        return;
    }
    set_hand(true);
    tip_->show(qs(table_.tree_header_tooltip_text(COLUMNS[std::size_t(section)].key)), global_pos);
}

void TablePointer::on_tree_motion(const QPoint& pos, const QPoint& global_pos)
{
    QTableView* view = table_.view();
    if (view->rowAt(pos.y()) < 0 || view->columnAt(pos.x()) < 0) {
        set_hand(false);
        tip_->hide();
        return;
    }
    const auto key = table_.tree_display_column(pos);
    const RecordPtr record = table_.tree_record_at(pos);
    // The key is missing on a hidden or unknown column, the record when the row no longer maps to
    // the catalog.
    if (!key || !record) {
        tip_->hide();
        return;
    }
    const Json& rec = *record;
    if (*key == "local_path" || *key == "page_url") {
        // An empty path or address yields no link; control then drops to the end of the function,
        // which shows the plain arrow and no tooltip.
        if (const auto link = table_.tree_link_info(pos)) {
            set_hand(true);
            const char* message_key = *key == "local_path" ? "link_tooltip_local" : "link_tooltip_url";
            // For a local file the tooltip shows the resolved file address rather than the stored
            // path, which may be out of date.
            const std::string shown = *key == "local_path" ? link->url : string_field(rec, "page_url");
            tip_->show(ctx_.qtext(message_key, {{"url", shown}}), global_pos);
            return;
        }
    } else if (*key == "license_risk") {
        set_hand(false);
        tip_->show(qs(license_risk_info(rec, ctx_.library().derive_context()).reason), global_pos);
        return;
    } else if (*key == "added_at") {
        set_hand(false);
        tip_->show(qs(normalize_timestamp(field(rec, "added_at"))), global_pos);
        return;
    } else if (*key == "curation_status") {
        set_hand(true);
        tip_->show(qs(ctx_.text("curation_hover_favorite") + "\n" + ctx_.text("curation_hover_reject") + "\n" +
                      ctx_.text("curation_hover_neutral")),
                   global_pos);
        return;
    }
    set_hand(false);
    tip_->hide();
}

void TablePointer::on_tree_leave()
{
    tip_->hide();
    set_hand(false);
}

void TablePointer::on_tree_left_click(const QPoint& pos)
{
    const auto key = table_.tree_display_column(pos);
    const RecordPtr record = table_.tree_record_at(pos);
    if (!key || !record) return;
    // The short delay lets the view's own selection of the clicked row happen first.
    if (*key == "curation_status") {
        // The record is captured by value, so the click still concerns the same record if the rows
        // are filtered or sorted within the 10 ms.
        QTimer::singleShot(10, &table_, [this, record] {
            emit table_.curation_cell_clicked(record);
        });
        return;
    }
    if (auto link = table_.tree_link_info(pos)) {
        // Copied into the lambda, because the local optional is gone by the time the timer fires.
        QTimer::singleShot(10, &table_, [this, info = *link] {
            ctx_.guarded("open_tree_link", [&] { table_.open_tree_link(info); });
        });
    }
}

// A quick pair of clicks arrives as one press and one double click. On a mark cell that makes two
// steps, one from each event. On a link the press has opened it and this call does nothing. On any
// other cell the press did nothing of ours and this call starts playback.
void TablePointer::on_tree_double_click(const QPoint& pos)
{
    const auto key = table_.tree_display_column(pos);
    const RecordPtr record = table_.tree_record_at(pos);
    if (!key || !record) return;
    // On the mark cell every click steps the mark, however quick.
    if (*key == "curation_status") {
        on_tree_left_click(pos);
        return;
    }
    // The first click opened the link; the pair does not play the row too.
    if (table_.tree_link_info(pos)) return;
    // After the view has finished with the event (the row is selected).
    QTimer::singleShot(0, &table_, [this] { ctx_.run_operation("play_selected"); });
}

// A later call with the same key replaces the action. Menus already built keep the old one, since
// add_row_action copies the function into the entry.
void TablePointer::set_row_action(const std::string& message_key, std::function<void()> action)
{
    row_actions_[message_key] = std::move(action);
}

// A key that was never set and one set to an empty function both give a disabled entry; calling an
// empty std::function would throw.
void TablePointer::add_row_action(QMenu* menu, const std::string& message_key)
{
    QAction* action = menu->addAction(ctx_.qtext(message_key));
    const auto it = row_actions_.find(message_key);
    if (it == row_actions_.end() || !it->second) {
        action->setEnabled(false);
        return;
    }
    connect(action, &QAction::triggered, &table_, [this, run = it->second, message_key] {
        ctx_.guarded(message_key.c_str(), run);
    });
}

void TablePointer::on_header_right_click(const QPoint& header_pos, const QPoint& /*global_pos*/)
{
    tip_->hide();
    table_.columns().show_column_header_menu(header_pos);
}

// Selects first, then builds the menu from the selection. With rows 2, 3 and 4 selected, a right
// click on row 3 keeps them and the menu acts on three records; a click on row 7 selects that row
// alone. Below the last row the selection stays as it is, and without one there is no menu.
void TablePointer::on_tree_right_click(const QPoint& pos, const QPoint& global_pos)
{
    QTableView* view = table_.view();
    tip_->hide();
    const int row = view->rowAt(pos.y());
    if (row >= 0) {
        QItemSelectionModel* selection = view->selectionModel();
        // Right of the last column columnAt gives -1, which would make the index invalid; column 0
        // stands in for it.
        const QModelIndex index = view->model()->index(row, std::max(0, view->columnAt(pos.x())));
        if (!selection->isRowSelected(row, QModelIndex())) {
            selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        } else {
            // Moves only the current cell; a selecting flag here would lose the multiple
            // selection.
            selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        }
        view->setFocus(Qt::MouseFocusReason);
    }
    const RecordList records = table_.selected_records();
    if (records.empty()) return;

    // popup returns at once, so the menu has to live on the heap beyond this function and delete
    // itself when closed.
    auto* menu = new QMenu(view);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* heading = menu->addAction(qs(ctx_.text("row_actions") + " (" + std::to_string(records.size()) + ")"));
    heading->setEnabled(false);
    menu->addSeparator();
    const std::pair<const char*, const char*> marks[] = {
        {"favorite", "curate_favorite"}, {"reject", "curate_reject"}, {"neutral", "curate_neutral"}};
    for (const auto& [mark, message_key] : marks) {
        const std::string label = std::string(curation_symbol(mark)) + " " + ctx_.text(message_key);
        // Captures the list itself, so the mark goes to the records counted in the heading even if
        // the selection changes while the menu is open.
        menu->addAction(qs(label), &table_, [this, records, mark = std::string(mark)] {
            emit table_.curation_requested(records, mark);
        });
    }
    menu->addSeparator();
    if (records.size() == 1) {
        const RecordPtr record = records.front();
        menu->addAction(ctx_.qtext("open_local_link"), &table_, [this, record] {
            ctx_.guarded("open_record_local", [&] { table_.open_record_local(record); });
        });
        menu->addAction(ctx_.qtext("open_url_link"), &table_, [this, record] {
            ctx_.guarded("open_record_url", [&] { table_.open_record_url(record); });
        });
    }
    menu->addSeparator();
    add_row_action(menu, "delete_entries");
    menu->addSeparator();
    add_row_action(menu, "compress_selected");
    add_row_action(menu, "recompress_original");
    last_menu_ = menu;
    menu->popup(global_pos);
}

} // namespace vel
