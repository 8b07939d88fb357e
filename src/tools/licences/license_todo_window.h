#pragma once
// The licence to-do list: the tracks whose licence still needs a look, to
// mark as checked, unclear or rejected. A mark takes a snapshot, has the
// catalog written (records sharing an alias with a marked one), puts
// rejected tracks into the curation store, then reloads the catalog and
// rebuilds the outputs.

#include "core/json.h"

#include <QDialog>

class QPushButton;
class QTreeWidget;

namespace vel {

class AppContext;
class TrackTable;

class LicenseTodoWindow : public QDialog {
    Q_OBJECT
public:
    LicenseTodoWindow(AppContext& ctx, TrackTable& table, QWidget* parent);

    // Lists the current to-do records again; false when there are none.
    bool refill();
    const RecordList& listed() const { return records_; }
    QTreeWidget* tree() const { return tree_; }
    QPushButton* button(const char* key) const;

    // The records of the selected rows, in row order.
    RecordList selected_records() const;
    // "checked", "unclear" or "rejected" for the selected rows; nothing
    // without a selection. Returns the number of loaded records marked.
    int mark_selected(const std::string& mark);
    // Opens the first selected row's address in the browser.
    void open_selected_url();

private:
    void retranslate();

    AppContext& ctx_;
    TrackTable& table_;
    RecordList records_;
    QTreeWidget* tree_ = nullptr;
    QPushButton* checked_ = nullptr;
    QPushButton* unclear_ = nullptr;
    QPushButton* reject_ = nullptr;
    QPushButton* open_url_ = nullptr;
    QPushButton* close_ = nullptr;
};

} // namespace vel
