#pragma once
// Setting curation marks from the table and the toolbar, with undo and redo.

#include "core/json.h"

#include <string>

namespace vel {

class MusicLibraryApp;
struct CurationChange;

class CurationControl {
public:
    explicit CurationControl(MusicLibraryApp& app);

    RecordList curation_target_records() const;
    void set_curation_selected(const std::string& mark);
    void set_curation_records(const RecordList& records, const std::string& mark);
    // Replays one history entry with the old (undo) or new (redo) marks;
    // returns the number of records found.
    int apply_curation_history_action(const std::vector<CurationChange>& action, bool use_old);
    void undo_curation();
    void redo_curation();
    void cycle_curation_record(const RecordPtr& record);

private:
    // Store saved, catalog mirrored, table refiltered and reselected.
    void after_marks_changed(const RecordList& records, const std::vector<std::string>& keys,
                             const std::string& focus_key);

    MusicLibraryApp& app_;
};

} // namespace vel
