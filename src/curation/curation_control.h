#pragma once
// Curation marks from the toolbar, the table's curation cells and its row
// menu, with undo and redo. A mark is in the store file at once and reaches
// the catalog through the library's writer.

#include "core/json.h"

#include <QObject>

#include <string>
#include <vector>

class QPushButton;

namespace vel {

class AppContext;
class PlaybackControl;
class TrackTable;

// One entry of the curation history: (identity, old mark, new mark) per
// record whose mark changed in one user operation.
struct CurationChange {
    std::string identity;
    std::string old_mark;
    std::string new_mark;
};
using CurationAction = std::vector<CurationChange>;

class CurationControl : public QObject {
    Q_OBJECT
public:
    // Adds the ★ ✕ ○ buttons and the curation filter to the toolbar.
    CurationControl(AppContext& ctx, TrackTable& table, PlaybackControl& playback);

    RecordList curation_target_records() const;
    void set_curation_selected(const std::string& mark);
    void set_curation_records(const RecordList& records, const std::string& mark);
    // Replays one history entry with the old (undo) or new (redo) marks;
    // returns the number of records found.
    int apply_curation_history_action(const CurationAction& action, bool use_old);
    void undo_curation();
    void redo_curation();
    void cycle_curation_record(const RecordPtr& record);

    const std::vector<CurationAction>& undo_stack() const { return undo_stack_; }
    const std::vector<CurationAction>& redo_stack() const { return redo_stack_; }
    // The folder changed: its marks are not these.
    void clear_history();

    QPushButton* button(const std::string& mark) const;

private:
    void build_buttons();
    // Store and catalog changes queued, table refreshed and reselected;
    // `marks` holds each record's new mark.
    void after_marks_changed(const RecordList& records, const std::vector<std::string>& marks,
                             const std::vector<std::string>& keys, const std::string& focus_key);

    AppContext& ctx_;
    TrackTable& table_;
    PlaybackControl& playback_;
    std::vector<CurationAction> undo_stack_;
    std::vector<CurationAction> redo_stack_;
    QPushButton* buttons_[3] = {};
};

} // namespace vel
