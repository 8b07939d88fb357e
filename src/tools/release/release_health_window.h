#pragma once
// The release health window: group, field and value of the installed
// program (version, hashes, the website's feed, code signing), collected on
// a worker when the window opens and again on "Refresh".

#include "core/release_health.h"

#include <QDialog>

#include <vector>

class QPushButton;
class QTreeWidget;

namespace vel {

class AppContext;

class ReleaseHealthWindow : public QDialog {
    Q_OBJECT
public:
    ReleaseHealthWindow(AppContext& ctx, QWidget* parent);

    // One row saying the check runs, then the rows when they are collected.
    void refresh();
    void set_rows(const std::vector<ReleaseRow>& rows);

    QTreeWidget* tree() const { return tree_; }
    QPushButton* refresh_button() const { return refresh_; }
    QPushButton* signing_button() const { return signing_; }
    QPushButton* close_button() const { return close_; }
    bool collecting() const { return pending_ > 0; }

signals:
    void rows_set();

private:
    AppContext& ctx_;
    QTreeWidget* tree_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* signing_ = nullptr;
    QPushButton* close_ = nullptr;
    // Only the newest collection fills the table; older ones still running
    // when Refresh was pressed again are dropped when they come back.
    int generation_ = 0;
    int pending_ = 0;
};

} // namespace vel
