#pragma once
// The search queue window: the queued searches as the file holds them, and
// Start, Rename, Delete and Retry. Its list follows every change of the
// queue, also the ones a running queue makes after the window was opened.

#include "core/json.h"

#include <QDialog>

#include <string>
#include <vector>

class QPushButton;
class QTreeWidget;

namespace vel {

class AppContext;
class SearchQueueControl;

class SearchQueueWindow : public QDialog {
    Q_OBJECT
public:
    SearchQueueWindow(AppContext& ctx, SearchQueueControl& queue, QWidget* parent);

    // Lists the file again, keeping the selection.
    void refresh();
    // Lists these items (as the file holds them now).
    void show_items(const Json& items);
    void rename();
    void delete_selected();
    void retry();

    QTreeWidget* tree() const { return tree_; }
    QPushButton* start_button() const { return start_; }
    QPushButton* rename_button() const { return rename_; }
    QPushButton* delete_button() const { return delete_; }
    QPushButton* retry_button() const { return retry_; }
    QPushButton* close_button() const { return close_; }
    // Ids of the selected rows, top to bottom.
    std::vector<std::string> selected_ids() const;

private:
    void retranslate();

    AppContext& ctx_;
    SearchQueueControl& queue_;
    QTreeWidget* tree_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* rename_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* retry_ = nullptr;
    QPushButton* close_ = nullptr;
};

} // namespace vel
