/*
 * Works out which records a mark applies to, writes the mark to the app's curation store and keeps
 * each change as identity, old mark and new mark, so that it can be replayed in either direction.
 * New marks pass through set_curation_records, which fills the undo stack, while undo and redo
 * replay a stored entry without recording another one. Both paths meet in after_marks_changed,
 * which saves the store and refreshes the table, and then start the builder. Both stacks, the
 * store, the table and the player belong to the app object.
 */
#include "table/curation_control.h"

#include "app/music_library_app.h"
#include "audio/playback_control.h"
#include "core/curation_store.h"
#include "core/record.h"
#include "table/track_table.h"

#include <QItemSelectionModel>
#include <QTableView>

namespace vel {

CurationControl::CurationControl(MusicLibraryApp& app) : app_(app) {}

RecordList CurationControl::curation_target_records() const
{
    RecordList selected = app_.table().selected_records();
    if (selected.size() > 1) return selected;
    // With one row selected while another track plays, the buttons mark the
    // playing track.
    const RecordPtr playing = app_.playback().playing_record();
    // A playing track that the filter hides has index -1, so the selection is used and no unseen
    // record gets marked.
    if (playing && app_.table().visible_index_for_record(playing) >= 0) return {playing};
    return selected;
}

void CurationControl::set_curation_selected(const std::string& mark)
{
    const RecordList targets = curation_target_records();
    if (targets.empty()) return;
    set_curation_records(targets, mark);
}

void CurationControl::set_curation_records(const RecordList& records, const std::string& mark)
{
    CurationAction action;
    std::vector<std::string> keys;
    const CurationIndex marks(app_.curation);
    for (const RecordPtr& record : records) {
        if (!record) continue;
        const std::string current = marks.status(*record);
        // The old mark must be read before set_records_mark runs, or undo would restore the new
        // one. Records that already carry the mark add no change: marking three records of which
        // one has it stores two changes, though the status line counts three.
        if (current != mark) action.push_back({record_identity(*record), current, mark});
        for (std::string& alias : record_identity_aliases(*record)) keys.push_back(std::move(alias));
    }
    const std::string focus_key = records.empty() || !records.front() ? std::string() : record_identity(*records.front());
    RecordList targets;
    for (const RecordPtr& record : records) {
        if (record) targets.push_back(record);
    }
    set_records_mark(app_.curation, targets, mark);
    // When nothing changed, no empty undo step appears and the redo entries survive. A real change
    // clears them, since their old marks no longer follow from the present state.
    if (!action.empty()) {
        app_.curation_undo_stack.push_back(std::move(action));
        app_.curation_redo_stack.clear();
    }
    after_marks_changed(records, keys, focus_key);
    app_.set_status(app_.text("curation_saved", {{"count", records.size()}}));
    app_.run_builder({"--reuse-json", "--verbose"});
}

void CurationControl::after_marks_changed(const RecordList& records, const std::vector<std::string>& keys,
                                          const std::string& focus_key)
{
    save_curation_data(app_.curation);
    apply_curation_status_to_json(app_.curation, records);
    // Cached marks go before the filter runs, so a filter by mark sees the new ones. The selection
    // comes last because filtering may change which rows are shown.
    app_.table().invalidate_marks();
    app_.table().apply_filter();
    app_.table().select_records_by_keys(keys, focus_key);
}

int CurationControl::apply_curation_history_action(const CurationAction& action, bool use_old)
{
    RecordList found;
    for (const CurationChange& change : action) {
        // Entries hold identities, not pointers, so they outlive a reload. A record that is no
        // longer found is skipped and left out of the count; if none is found, nothing is saved or
        // rebuilt.
        const RecordPtr record = app_.record_by_identity(change.identity);
        if (!record) continue;
        set_record_mark(app_.curation, *record, use_old ? change.old_mark : change.new_mark);
        found.push_back(record);
    }
    if (!found.empty()) {
        std::vector<std::string> keys;
        for (const RecordPtr& record : found) keys.push_back(record_identity(*record));
        after_marks_changed(found, keys, keys.front());
        app_.run_builder({"--reuse-json", "--verbose"});
    }
    return static_cast<int>(found.size());
}

void CurationControl::undo_curation()
{
    if (app_.curation_undo_stack.empty()) {
        app_.set_status(app_.text("curation_history_empty"));
        return;
    }
    CurationAction action = std::move(app_.curation_undo_stack.back());
    app_.curation_undo_stack.pop_back();
    // The action moves to the other stack even when an error ends the replay.
    app_.curation_redo_stack.push_back(action);
    const int count = apply_curation_history_action(action, true);
    app_.set_status(app_.text("curation_undo_done", {{"count", count}}));
}

void CurationControl::redo_curation()
{
    if (app_.curation_redo_stack.empty()) {
        app_.set_status(app_.text("curation_history_empty"));
        return;
    }
    CurationAction action = std::move(app_.curation_redo_stack.back());
    app_.curation_redo_stack.pop_back();
    // Pushed directly, because going through set_curation_records would clear the redo entries
    // that still wait.
    app_.curation_undo_stack.push_back(action);
    const int count = apply_curation_history_action(action, false);
    app_.set_status(app_.text("curation_redo_done", {{"count", count}}));
}

void CurationControl::cycle_curation_record(const RecordPtr& record)
{
    if (!record) return;
    const int row = app_.table().visible_index_for_record(record);
    // A record hidden by the filter still gets its next mark; just the row selection is skipped.
    if (row >= 0) app_.table().select_row_only(row);
    const std::string next = next_curation_mark(curation_status(app_.curation, *record));
    set_curation_records({record}, next);
}

} // namespace vel
