/*
 * Turns a mark request from a toolbar button, a cell click or a table signal into a change of the
 * in-memory curation store, then passes it on to the store writer, the catalog and the table. New
 * marks go through set_curation_records, which reads the old marks, changes the store and records
 * the difference for undo. Undo and redo replay such a record through
 * apply_curation_history_action instead, so a replay adds no history of its own. Both paths end in
 * after_marks_changed, which expects the store to hold the new marks already. The two history
 * stacks last until the folder changes.
 */
#include "curation/curation_control.h"

#include "app/app_context.h"
#include "audio/playback_control.h"
#include "core/curation_store.h"
#include "core/record.h"
#include "library/library.h"
#include "table/track_table.h"
#include "widgets/look.h"
#include "widgets/tooltip.h"

#include <QFontMetrics>

#include <optional>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTableView>

namespace vel {

namespace {

// One toolbar button: `mark` is the value written to the store and the key that button() searches
// by. The active colours serve both the hover and the pressed state, and the gaps go to the
// toolbar along with the button.
struct CurationButtonLook {
    const char* mark;
    const char* symbol;
    const char* fg;
    const char* bg;
    const char* active_fg;
    const char* active_bg;
    int gap_before;
    int gap_after;
    const char* hover_key;
};

// The position of a row here is also the button's index in `buttons_`, which has three slots, so a
// fourth row needs a larger array in the header.
constexpr CurationButtonLook CURATION_BUTTONS[] = {
    {"favorite", "\u2605", "#ffffff", "#15803d", "#ffffff", "#166534", 10, 1, "curation_hover_favorite"},
    {"reject", "\u2715", "#ffffff", "#b91c1c", "#ffffff", "#991b1b", 1, 1, "curation_hover_reject"},
    {"neutral", "\u25cb", "#111827", "#facc15", "#111827", "#eab308", 1, 8, "curation_hover_neutral"},
};

} // namespace

CurationControl::CurationControl(AppContext& ctx, TrackTable& table, PlaybackControl& playback)
    : QObject(&ctx), ctx_(ctx), table_(table), playback_(playback)
{
    build_buttons();
    table_.add_curation_filter_to_toolbar();
    ctx_.register_operation("undo_curation", [this] { undo_curation(); });
    ctx_.register_operation("redo_curation", [this] { redo_curation(); });
    connect(&table_, &TrackTable::curation_cell_clicked, this, [this](const RecordPtr& record) {
        ctx_.guarded("cycle_curation_record", [&] { cycle_curation_record(record); });
    });
    connect(&table_, &TrackTable::curation_requested, this, [this](const RecordList& records, const std::string& mark) {
        ctx_.guarded("set_curation_records", [&] { set_curation_records(records, mark); });
    });
    connect(&ctx_, &AppContext::folder_changed, this, [this] { clear_history(); });
}

void CurationControl::build_buttons()
{
    const QFont symbol_font = ui_font(11, true);
    // Room for three characters plus 12 pixels, the same for each symbol: a character width of 10
    // gives 42.
    const int width = char_width(symbol_font) * 3 + 12;
    for (std::size_t i = 0; i < std::size(CURATION_BUTTONS); ++i) {
        const CurationButtonLook& look = CURATION_BUTTONS[i];
        auto* button = new QPushButton(QString::fromUtf8(look.symbol), ctx_.frame().toolbar());
        button->setObjectName(QStringLiteral("curate_%1_button").arg(QString::fromLatin1(look.mark)));
        button->setAutoDefault(false);
        button->setFont(symbol_font);
        button->setFixedWidth(width);
        // A plain raised button with its own colours; "active" is under the pointer.
        button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 2px outset %2; "
                                             "padding: 1px 4px; }"
                                             "QPushButton:hover { color: %3; background: %4; border-color: %4; }"
                                             "QPushButton:pressed { color: %3; background: %4; border-style: inset; }")
                                  .arg(QString::fromLatin1(look.fg), QString::fromLatin1(look.bg),
                                       QString::fromLatin1(look.active_fg), QString::fromLatin1(look.active_bg)));
        // The click handler outlives this loop pass, so it captures its own string; `hover_key`
        // may stay a bare pointer because it points to a string literal.
        const std::string mark = look.mark;
        const char* hover_key = look.hover_key;
        attach_tooltip(button, [this, hover_key] { return ctx_.qtext(hover_key); });
        connect(button, &QPushButton::clicked, this, [this, mark] {
            ctx_.guarded("set_curation_selected", [this, mark] { set_curation_selected(mark); });
        });
        ctx_.frame().add_toolbar_widget(button, look.gap_before, look.gap_after);
        buttons_[i] = button;
    }
}

QPushButton* CurationControl::button(const std::string& mark) const
{
    for (std::size_t i = 0; i < std::size(CURATION_BUTTONS); ++i)
        if (mark == CURATION_BUTTONS[i].mark)
            return buttons_[i];
    return nullptr;
}

void CurationControl::clear_history()
{
    undo_stack_.clear();
    redo_stack_.clear();
}

// A selection of two or more rows wins. Otherwise the playing track is taken if the table shows
// it, and failing that the selection, which then holds one record or none.
RecordList CurationControl::curation_target_records() const
{
    RecordList selected = table_.selected_records();
    if (selected.size() > 1) return selected;
    // With one row selected while another track plays, the buttons mark the
    // playing track.
    const RecordPtr playing = playback_.playing_record();
    if (playing && table_.visible_index_for_record(playing) >= 0) return {playing};
    return selected;
}

void CurationControl::set_curation_selected(const std::string& mark)
{
    const RecordList targets = curation_target_records();
    if (targets.empty()) return;
    set_curation_records(targets, mark);
}

// Old marks are collected first, then the store is changed, then history is kept and the followers
// are told. Null records are skipped throughout.
void CurationControl::set_curation_records(const RecordList& records, const std::string& mark)
{
    CurationAction action;
    std::vector<std::string> keys;
    // An index of the whole store pays off for many records only.
    const Json& store = ctx_.library().curation();
    std::optional<CurationIndex> marks;
    // Up to 8 records are looked up one by one; from 9 on the index is built once and answers for
    // all of them.
    if (records.size() > 8) marks.emplace(store);
    for (const RecordPtr& record : records) {
        if (!record) continue;
        const std::string current = marks ? marks->status(*record) : curation_status(store, *record);
        // Only real changes enter the history. Marking three records as favorite when one already
        // is gives two entries, while all three still go through the store and catalog update
        // below.
        if (current != mark) action.push_back({record_identity(*record), current, mark});
        for (std::string& alias : record_identity_aliases(*record)) keys.push_back(std::move(alias));
    }
    const std::string focus_key = records.empty() || !records.front() ? std::string() : record_identity(*records.front());
    RecordList targets;
    for (const RecordPtr& record : records) {
        if (record) targets.push_back(record);
    }
    // This must stay after the loop above: once the store is changed, the old marks that undo
    // needs are gone.
    set_records_mark(ctx_.library().curation(), targets, mark);
    // An operation that changed no mark leaves both stacks alone, so it neither costs an undo step
    // nor discards what can be redone.
    if (!action.empty()) {
        undo_stack_.push_back(std::move(action));
        redo_stack_.clear();
    }
    after_marks_changed(targets, std::vector<std::string>(targets.size(), mark), keys, focus_key);
    ctx_.set_status(ctx_.text("curation_saved", {{"count", records.size()}}));
}

// `marks` runs parallel to `records` and must be at least as long, since both are read with the
// same index.
void CurationControl::after_marks_changed(const RecordList& records, const std::vector<std::string>& marks,
                                          const std::vector<std::string>& keys, const std::string& focus_key)
{
    // The store file and the catalog follow in the background; the page and
    // exports are rebuilt once after the catalog write.
    Library& library = ctx_.library();
    std::vector<CatalogChange> changes;
    changes.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const RecordPtr& record = records[i];
        if (!record)
            continue;
        const std::string& mark = marks[i];
        library.store_writer().queue(*record, mark);
        CatalogChange change;
        change.aliases = record_identity_aliases(*record);
        // Neutral is stored as the absence of the field: a null value makes the catalog writer
        // erase `curation_status`, while any other mark is written as text.
        change.fields["curation_status"] = mark == "neutral" ? Json() : Json(mark);
        changes.push_back(std::move(change));
    }
    library.write_changes(std::move(changes), {}, true);
    table_.refresh_after_marks(records);
    table_.select_records_by_keys(keys, focus_key);
}

// Each identity is looked up afresh, and records the library no longer has are skipped. Undoing A
// neutral to favorite and B reject to favorite gives A neutral and B reject; if B is gone, only A
// changes and the result is 1.
int CurationControl::apply_curation_history_action(const CurationAction& action, bool use_old)
{
    RecordList found;
    std::vector<std::string> marks;
    for (const CurationChange& change : action) {
        const RecordPtr record = ctx_.library().record_by_identity(change.identity);
        if (!record) continue;
        const std::string& mark = use_old ? change.old_mark : change.new_mark;
        // Set directly rather than through set_curation_records, which would push a new history
        // entry and clear the redo stack in the middle of a replay.
        set_record_mark(ctx_.library().curation(), *record, mark);
        found.push_back(record);
        marks.push_back(mark);
    }
    if (!found.empty()) {
        std::vector<std::string> keys;
        for (const RecordPtr& record : found) keys.push_back(record_identity(*record));
        after_marks_changed(found, marks, keys, keys.front());
    }
    return static_cast<int>(found.size());
}

void CurationControl::undo_curation()
{
    if (undo_stack_.empty()) {
        ctx_.set_status(ctx_.text("curation_history_empty"));
        return;
    }
    CurationAction action = std::move(undo_stack_.back());
    undo_stack_.pop_back();
    // The action moves to the other stack even when an error ends the replay.
    redo_stack_.push_back(action);
    const int count = apply_curation_history_action(action, true);
    ctx_.set_status(ctx_.text("curation_undo_done", {{"count", count}}));
}

// The mirror of undo_curation with the new marks. The entry goes straight onto the undo stack, so
// further entries waiting on the redo stack remain available.
void CurationControl::redo_curation()
{
    if (redo_stack_.empty()) {
        ctx_.set_status(ctx_.text("curation_history_empty"));
        return;
    }
    CurationAction action = std::move(redo_stack_.back());
    redo_stack_.pop_back();
    undo_stack_.push_back(action);
    const int count = apply_curation_history_action(action, false);
    ctx_.set_status(ctx_.text("curation_redo_done", {{"count", count}}));
}

void CurationControl::cycle_curation_record(const RecordPtr& record)
{
    if (!record) return;
    const int row = table_.visible_index_for_record(record);
    // A negative row means the table does not show the record; the selection is then left as it
    // is, but the mark still moves on.
    if (row >= 0) table_.select_row_only(row);
    const std::string next = next_curation_mark(curation_status(ctx_.library().curation(), *record));
    set_curation_records({record}, next);
}

} // namespace vel
