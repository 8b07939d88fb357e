#pragma once
// What happens under the pointer on the track table: heading and cell
// tooltips, the hand pointer on links and curation cells, clicks on those
// cells, the row menu and the column header menu.

#include <QObject>
#include <QPoint>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QMenu;
class QMouseEvent;

namespace vel {

class AppContext;
class TrackTable;
class ToolTip;

class TablePointer : public QObject {
    Q_OBJECT
public:
    TablePointer(AppContext& ctx, TrackTable& table);
    ~TablePointer() override;

    // Installs the handlers on the view, its viewport and its heading.
    void attach();

    // Handlers, positions in viewport coordinates (header positions in
    // header coordinates).
    void on_tree_motion(const QPoint& pos, const QPoint& global_pos);
    void on_header_motion(const QPoint& header_pos, const QPoint& global_pos);
    void on_tree_leave();
    void on_tree_left_click(const QPoint& pos);
    // Plays the row; on a mark cell it is one more click.
    void on_tree_double_click(const QPoint& pos);
    void on_tree_right_click(const QPoint& pos, const QPoint& global_pos);
    void on_header_right_click(const QPoint& header_pos, const QPoint& global_pos);

    // Row menu entries of other subsystems ("delete_entries",
    // "compress_selected", "recompress_original"); an entry without an action
    // is shown disabled.
    void set_row_action(const std::string& message_key, std::function<void()> action);

    ToolTip& tip() const { return *tip_; }
    // The row menu shown last (tests look at its entries).
    QMenu* last_menu() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void set_hand(bool hand);
    void add_row_action(QMenu* menu, const std::string& message_key);

    AppContext& ctx_;
    TrackTable& table_;
    ToolTip* tip_ = nullptr; // owned by its widget
    QPointer<QMenu> last_menu_;
    std::map<std::string, std::function<void()>> row_actions_;
};

} // namespace vel
