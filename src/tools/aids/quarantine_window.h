#pragma once
// The quarantine for new downloads: the tracks marked new, to accept or
// reject (the selected rows, else all listed). Acting takes a snapshot,
// marks the tracks as not new (rejected ones also as rejected), has the
// catalog written and the outputs rebuilt after that.

#include "core/json.h"

#include <QDialog>
#include <QString>

class QPushButton;
class QTreeWidget;

namespace vel {

class AppContext;
class TrackTable;

class QuarantineWindow : public QDialog {
    Q_OBJECT
public:
    QuarantineWindow(AppContext& ctx, TrackTable& table, QWidget* parent);

    // Lists the current candidates again; false when there are none.
    bool refill();
    const RecordList& candidates() const { return candidates_; }
    QTreeWidget* tree() const { return tree_; }
    QPushButton* accept_button() const { return accept_; }
    QPushButton* reject_button() const { return reject_; }
    QPushButton* close_button() const { return close_; }

    // The records of the selected rows, else every candidate.
    RecordList chosen_records() const;
    // Accept (reject = false) or Reject the chosen records.
    void update_new_flags(bool reject);

private:
    AppContext& ctx_;
    TrackTable& table_;
    RecordList candidates_;
    QTreeWidget* tree_ = nullptr;
    QPushButton* accept_ = nullptr;
    QPushButton* reject_ = nullptr;
    QPushButton* close_ = nullptr;
};

} // namespace vel
