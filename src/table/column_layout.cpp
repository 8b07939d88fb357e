/*
 * Keeps two things per column, a shown flag and the width the user chose, and turns them into what
 * the table view displays. Flags come from the settings, menus or a profile;
 * apply_column_visibility reduces them to the displayed list, hides or shows the view's columns,
 * and save_column_state writes the result back. User widths stay apart from the widths on screen,
 * because fill_width stretches the shown columns over spare room and that stretch must not be
 * saved. The placing_ flag separates resizes made here from the user's, and dragging_ holds back
 * sharing until the mouse button is released. setup_columns has to run once the view exists, since
 * it hooks up the resize tracking.
 */
#include "table/column_layout.h"

#include "app/app_context.h"
#include "library/library.h"
#include "core/columns.h"
#include "core/curation_store.h"
#include "core/derived.h"
#include "core/formats.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/dialogs.h"
#include "table/record_cache.h"
#include "table/track_model.h"
#include "table/track_table.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QTableView>

#include <algorithm>
#include <set>
#include <unordered_map>

namespace vel {

// The order inside a column list has no effect: apply_column_profile turns it into flags, and
// columns stay in column-table order. The first text is the key that is looked up and stored, the
// second the id of the label text.
const std::array<ColumnProfile, 4> COLUMN_PROFILES = {{
    {"compact", "profile_compact",
     {"curation_status", "is_new", "added_at", "quality_signal", "quality_score", "license_risk", "title", "creator",
      "duration", "license", "size_mb"}},
    {"analysis", "profile_analysis",
     {"curation_status", "quality_signal", "quality_score", "title", "music_direction", "duration",
      "playback_fit_reason", "repeatability_score", "spectral_flatness", "spectral_centroid_hz", "zero_crossing_rate",
      "energy_variation", "fingerprint_group"}},
    {"license", "profile_license",
     {"curation_status", "quality_signal", "license_risk", "title", "creator", "source", "license", "page_url",
      "local_path"}},
    {"download", "profile_download",
     {"curation_status", "is_new", "added_at", "title", "source", "size_mb", "local_path", "page_url", "video_cli"}},
}};

namespace {

std::vector<std::string> all_column_keys()
{
    std::vector<std::string> keys;
    for (const ColumnDef& column : COLUMNS) keys.emplace_back(column.key);
    return keys;
}

} // namespace

// The table is the QObject parent and so deletes this object. The view is not touched here; widths
// reach it in setup_columns.
ColumnLayout::ColumnLayout(AppContext& ctx, TrackTable& table) : QObject(&table), ctx_(ctx), table_(table)
{
    read_widths();
}

// Saved widths of known columns; anything else in the file is ignored.
void ColumnLayout::read_widths()
{
    // Cleared before the settings are looked at, so that a folder without saved widths falls back
    // to the defaults instead of keeping the previous folder's.
    column_widths_.clear();
    const Json& widths = field(ctx_.settings(), "column_widths");
    if (!widths.is_object())
        return;
    for (auto it = widths.begin(); it != widths.end(); ++it) {
        if (!is_column_key(it.key()))
            continue;
        const Json& value = it.value();
        // Fractional numbers are ignored. The range is tested on the long long, before the value
        // is narrowed to int.
        if (value.is_number_integer() && !value.is_boolean()) {
            const long long width = value.get<long long>();
            if (width >= 0 && width <= 100000)
                column_widths_[it.key()] = static_cast<int>(width);
        } else if (value.is_string()) {
            // Widths stored as text are accepted too. The limit of six digits keeps std::stoi
            // within int, and a sign, a blank or an empty text fails the digit test.
            const std::string& digits = value.get_ref<const std::string&>();
            const bool all_digits = !digits.empty() && digits.size() <= 6
                                    && digits.find_first_not_of("0123456789") == std::string::npos;
            if (all_digits)
                column_widths_[it.key()] = std::stoi(digits);
        }
    }
}

// Shows or hides nothing itself. init_column_vars has to refill the flags before
// apply_column_visibility runs, because a column without a flag counts as shown.
void ColumnLayout::reset_for_folder()
{
    // New flags come from the new folder's settings when the menu is built.
    column_vars_.clear();
    read_widths();
    setup_columns();
}

// The index is not checked, so it must lie within the column table. Stored widths below 50 are
// raised here: a saved 20 gives 50.
int ColumnLayout::user_width(int column) const
{
    const ColumnDef& def = COLUMNS[std::size_t(column)];
    const auto it = column_widths_.find(def.key);
    return std::max(50, it != column_widths_.end() ? it->second : def.width);
}

// setColumnWidth makes the header emit sectionResized, which would come back through
// on_section_resized as if the user had resized the column. placing_ stops that; its former value
// is put back so that an outer caller's setting survives.
void ColumnLayout::set_shown_width(int column, int width)
{
    QTableView* view = table_.view();
    if (view->columnWidth(column) == width) return;
    const bool was = placing_;
    placing_ = true;
    view->setColumnWidth(column, width);
    placing_ = was;
}

// Does nothing during a drag, since moving the columns then would work against the user's pointer;
// the button release calls it again.
void ColumnLayout::fill_width()
{
    QTableView* view = table_.view();
    if (!view || dragging_) return;
    std::vector<int> shown;
    long long total = 0;
    for (int c = 0; c < COLUMN_COUNT; ++c) {
        if (view->isColumnHidden(c)) continue;
        shown.push_back(c);
        total += user_width(c);
    }
    const int room = view->viewport()->width();
    if (shown.empty() || total <= 0) return;
    // Without spare room the columns keep their user widths, and their sum may exceed the
    // viewport.
    if (room <= total) {
        for (const int c : shown) set_shown_width(c, user_width(c));
        return;
    }
    // Proportional shares, rounded where each column ends, so the last one
    // ends exactly at the right edge.
    long long before = 0;
    // Rounding the edges rather than the widths keeps errors from adding up. Three columns of 100
    // in a room of 400 end at 133, 267 and 400, so they get 133, 134 and 133.
    int edge = 0;
    for (const int c : shown) {
        before += user_width(c);
        const int next_edge = int(std::lround(double(before) * room / double(total)));
        set_shown_width(c, next_edge - edge);
        edge = next_edge;
    }
}

// Changes the width in memory; the settings receive it at the next save_column_state. Size 0 is
// refused because that is what hiding a column reports.
void ColumnLayout::user_resized(int section, int size)
{
    QTableView* view = table_.view();
    if (section < 0 || section >= COLUMN_COUNT || size <= 0 || view->isColumnHidden(section)) return;
    long long others = 0;
    int shown = 0;
    for (int c = 0; c < COLUMN_COUNT; ++c) {
        if (view->isColumnHidden(c)) continue;
        ++shown;
        if (c != section) others += user_width(c);
    }
    const int room = view->viewport()->width();
    // With room 1000, others 300 and size 400, the stored width is 400 * 300 / 600 = 200;
    // fill_width then gives 200 * 1000 / 500 = 400 again. The condition also keeps the divisor
    // above zero. A sole column, or a table without spare room, stores the size as it is.
    int width = size;
    // The other columns fill room - size in proportion to their user widths;
    // this user width makes the column's own share come out at size.
    if (shown > 1 && others + size < room)
        width = int(std::lround(double(size) * double(others) / double(room - size)));
    column_widths_[COLUMNS[std::size_t(section)].key] = std::max(50, width);
    fill_width();
}

// During a drag just the section is remembered, and its final size is read from the view on
// release. Other resizes not made by this class are taken over at once.
void ColumnLayout::on_section_resized(int section, int size)
{
    if (placing_) return;
    if (dragging_) {
        // Shared out again once the button is released.
        dragged_section_ = section;
        return;
    }
    user_resized(section, size);
}

bool ColumnLayout::eventFilter(QObject* watched, QEvent* event)
{
    QTableView* view = table_.view();
    if (view && watched == view->viewport() && event->type() == QEvent::Resize) {
        fill_width();
    } else if (view && watched == view->horizontalHeader()->viewport()) {
        // The cast happens before the event type is known, so mouse may be read only after the
        // type test has matched a mouse event.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            dragging_ = true;
            dragged_section_ = -1;
        } else if (event->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton && dragging_) {
            // Must be cleared before the calls below, because fill_width returns early while it is
            // set. A press without a resize still ends in fill_width, which catches up on any
            // viewport resize skipped meanwhile.
            dragging_ = false;
            if (dragged_section_ >= 0) user_resized(dragged_section_, view->columnWidth(dragged_section_));
            else fill_width();
            dragged_section_ = -1;
        }
    }
    // Events are observed, not consumed, so the view and its header still handle them.
    return QObject::eventFilter(watched, event);
}

void ColumnLayout::setup_columns()
{
    QTableView* view = table_.view();
    if (!view) return;
    // This method runs again for a new working folder; a second connection would handle each
    // resize twice.
    if (!widths_tracked_) {
        widths_tracked_ = true;
        connect(view->horizontalHeader(), &QHeaderView::sectionResized, this,
                [this](int section, int, int size) { on_section_resized(section, size); });
        // Filters sit on the two viewports because Qt delivers a scroll area's mouse and resize
        // events there.
        view->viewport()->installEventFilter(this);
        view->horizontalHeader()->viewport()->installEventFilter(this);
    }
    for (int c = 0; c < COLUMN_COUNT; ++c) set_shown_width(c, user_width(c));
    fill_width();
    apply_column_labels();
}

void ColumnLayout::apply_column_labels()
{
    if (!table_.view()) return;
    if (auto* model = qobject_cast<TrackTableModel*>(table_.view()->model())) model->labels_changed();
}

// Existing flags are left alone, so changes made since the settings were read survive.
// visible_columns wins over hidden_columns, and with neither the column is shown. A column absent
// from a saved visible list starts hidden, while one absent from a hidden list starts shown.
void ColumnLayout::init_column_vars()
{
    const Json& visible = field(ctx_.settings(), "visible_columns");
    const Json& hidden = field(ctx_.settings(), "hidden_columns");
    for (const ColumnDef& column : COLUMNS) {
        if (column_vars_.count(column.key)) continue;
        bool shown = true;
        if (visible.is_array()) {
            shown = std::any_of(visible.begin(), visible.end(),
                                [&](const Json& v) { return v.is_string() && v.get<std::string>() == column.key; });
        } else if (hidden.is_array()) {
            shown = std::none_of(hidden.begin(), hidden.end(),
                                 [&](const Json& v) { return v.is_string() && v.get<std::string>() == column.key; });
        }
        column_vars_[column.key] = shown;
    }
}

void ColumnLayout::apply_column_visibility(bool save)
{
    std::vector<std::string> shown;
    for (const ColumnDef& column : COLUMNS) {
        const auto it = column_vars_.find(column.key);
        if (it == column_vars_.end() || it->second) shown.emplace_back(column.key);
    }
    // The fallback goes into the displayed list, not into the flags: the flag of "title" stays
    // false.
    if (shown.empty()) shown.emplace_back("title");
    const bool changed = shown != displayed_;
    displayed_ = shown;
    if (QTableView* view = table_.view()) {
        const std::set<std::string> wanted(shown.begin(), shown.end());
        bool shown_or_hidden = false;
        for (int c = 0; c < COLUMN_COUNT; ++c) {
            const std::string key = COLUMNS[std::size_t(c)].key;
            const bool hide = !wanted.count(key);
            // Columns already in the right state are skipped, so a refresh that changes nothing
            // leaves the widths on screen alone.
            if (view->isColumnHidden(c) == hide) continue;
            shown_or_hidden = true;
            const bool was = placing_;
            placing_ = true; // hiding reports a width of 0, showing the old one
            view->setColumnHidden(c, hide);
            placing_ = was;
        }
        // Every shown column starts from its user width (a column shown again
        // gets its stored width back), then the spare width is shared anew.
        if (shown_or_hidden) {
            for (int c = 0; c < COLUMN_COUNT; ++c)
                if (!view->isColumnHidden(c)) set_shown_width(c, user_width(c));
            fill_width();
        }
    }
    if (changed) emit flags_changed();
    if (save) save_column_state();
}

void ColumnLayout::set_column_visible(const std::string& key, bool visible)
{
    if (!is_column_key(key)) return;
    column_vars_[key] = visible;
    apply_column_visibility();
    // Needed even though apply_column_visibility may emit as well. If "title" is the sole shown
    // column and gets unticked, the fallback shows it again, the displayed list is unchanged and
    // no signal comes from there.
    emit flags_changed();
}

void ColumnLayout::toggle_column(const std::string& key)
{
    const auto it = column_vars_.find(key);
    // A missing flag means shown, so the first toggle hides the column.
    set_column_visible(key, it == column_vars_.end() ? false : !it->second);
}

void ColumnLayout::show_all_columns()
{
    // Columns without a flag need no entry, as they already count as shown.
    for (auto& [key, flag] : column_vars_) flag = true;
    apply_column_visibility();
    emit flags_changed();
}

std::vector<std::string> ColumnLayout::displayed_columns() const
{
    // Empty means that no visibility has been applied yet; afterwards the list holds at least
    // "title".
    return displayed_.empty() ? all_column_keys() : displayed_;
}

std::vector<std::string> ColumnLayout::visible_column_keys() const
{
    if (displayed_.empty() || displayed_.size() == COLUMNS.size()) return all_column_keys();
    return displayed_;
}

void ColumnLayout::save_column_state()
{
    QTableView* view = table_.view();
    if (!view) return;
    std::vector<std::string> shown;
    for (const ColumnDef& column : COLUMNS) {
        const auto it = column_vars_.find(column.key);
        if (it == column_vars_.end() || it->second) shown.emplace_back(column.key);
    }
    // With all flags off, what is on screen is saved, which is the "title" fallback once
    // visibility has been applied.
    if (shown.empty()) shown = displayed_;
    if (shown.empty()) shown = all_column_keys();
    const std::set<std::string> shown_set(shown.begin(), shown.end());
    Json visible = Json::array();
    Json hidden = Json::array();
    // Default widths are written too, so after the next read a column that was never resized has a
    // stored width.
    Json widths = Json::object();
    for (int c = 0; c < COLUMN_COUNT; ++c) {
        const ColumnDef& column = COLUMNS[std::size_t(c)];
        (shown_set.count(column.key) ? visible : hidden).push_back(column.key);
        // The user's widths: a share of spare width is the window's, not the column's.
        widths[column.key] = user_width(c);
    }
    ctx_.settings()["visible_columns"] = std::move(visible);
    ctx_.settings()["hidden_columns"] = std::move(hidden);
    ctx_.settings()["column_widths"] = std::move(widths);
    ctx_.settings()["column_state_saved_at"] = local_now_text();
    ctx_.save_settings_quietly();
}

void ColumnLayout::show_column_header_menu(const QPoint& header_pos)
{
    QTableView* view = table_.view();
    if (!view) return;
    QHeaderView* header = view->horizontalHeader();
    const int section = header->logicalIndexAt(header_pos);
    if (section < 0 || section >= COLUMN_COUNT) return;
    const std::string key = COLUMNS[std::size_t(section)].key;
    // popup returns at once, so the menu lives on the heap and deletes itself when closed. The
    // actions hold the column key by value because they run after this method has ended.
    auto* menu = new QMenu(view);
    menu->setObjectName(QStringLiteral("column_header_menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(ctx_.qtext("fit_column"), this,
                    [this, key] { ctx_.guarded("autofit_columns", [&] { autofit_columns({key}); }); });
    menu->addAction(ctx_.qtext("fit_visible_columns"), this,
                    [this] { ctx_.guarded("autofit_columns", [&] { autofit_columns(visible_column_keys()); }); });
    menu->popup(header->mapToGlobal(header_pos));
}

// The fitted widths become user widths and are saved. On screen a column may still come out wider,
// as fill_width then shares out the spare room.
void ColumnLayout::autofit_columns(const std::vector<std::string>& keys)
{
    QTableView* view = table_.view();
    if (keys.empty() || !view) return;
    const QFontMetrics cell_metrics(view->font());
    // Favourite and rejected rows are drawn bold, and wider.
    const QFontMetrics bold_metrics(curation_row_font());
    const QFontMetrics heading_metrics(view->horizontalHeader()->font());
    const DeriveContext ctx = ctx_.library().derive_context();
    const CurationIndex marks(ctx_.library().curation());

    struct Fit {
        int column;
        int width;
        // Many cells repeat (marks, licences, traffic lights): measure each
        // distinct text once per font.
        std::unordered_map<std::string, int> measured[2];
    };
    std::vector<Fit> fits;
    for (const std::string& key : keys) {
        const int c = column_index(key);
        if (c < 0) continue;
        // The heading sets the starting width, so a table without rows is fitted to its headings.
        // Unknown keys were skipped above.
        fits.push_back({c, heading_metrics.horizontalAdvance(qs(column_label(key, ctx_.lang()))) + 32, {}});
    }
    // Widens the fit when this text needs more. A heading of 60 pixels starts at 92; a cell text
    // of 200 raises that to 228.
    auto consider = [&](Fit& fit, const std::string& text, bool bold) {
        auto& measured = fit.measured[bold ? 1 : 0];
        auto it = measured.find(text);
        if (it == measured.end())
            it = measured.emplace(text, (bold ? bold_metrics : cell_metrics).horizontalAdvance(qs(text)) + 28).first;
        fit.width = std::max(fit.width, it->second);
    };
    for (const RecordPtr& record : table_.visible_records()) {
        const std::string mark = marks.status(*record);
        const bool bold = mark == "favorite" || mark == "reject";
        // For one or two columns, computing just those values replaces building the whole row.
        if (fits.size() > 2) {
            // All cells of the row at once: each derived value is computed once.
            std::array<std::string, 25> row = table_row_values(*record, ctx);
            // The status cell shows a symbol for the record's mark, so that symbol is what gets
            // measured, here and in the other branch.
            row[std::size_t(column_index("curation_status"))] = curation_symbol(mark);
            for (Fit& fit : fits) consider(fit, row[std::size_t(fit.column)], bold);
        } else {
            for (Fit& fit : fits) {
                const std::string_view key = COLUMNS[std::size_t(fit.column)].key;
                consider(fit, key == "curation_status" ? std::string(curation_symbol(mark)) : table_value(*record, key, ctx),
                         bold);
            }
        }
    }
    for (Fit& fit : fits) {
        // One very long text cannot take over the table: 900 pixels become 640. A heading of 20
        // pixels gives 52, raised to 56.
        const int width = std::clamp(fit.width, 56, 640);
        column_widths_[COLUMNS[std::size_t(fit.column)].key] = width;
        // A hidden column keeps its new width in memory and gets it when shown again.
        if (!view->isColumnHidden(fit.column)) set_shown_width(fit.column, width);
    }
    fill_width();
    save_column_state();
    ctx_.set_status(ctx_.text("columns_fitted", {{"count", keys.size()}}));
}

void ColumnLayout::apply_column_profile(const std::string& key)
{
    std::vector<std::string> columns;
    std::string label;
    for (const ColumnProfile& profile : COLUMN_PROFILES) {
        if (key == profile.key) {
            columns = profile.columns;
            label = ctx_.text(profile.label_key);
        }
    }
    // An empty label means no built-in profile matched, so the user's profiles are searched.
    // Entries that are not known column keys are dropped.
    if (label.empty()) {
        const Json& custom = field(ctx_.settings(), "custom_column_profiles");
        const Json& list = field(custom, key);
        if (list.is_array()) {
            for (const Json& entry : list) {
                if (entry.is_string() && is_column_key(entry.get<std::string>())) columns.push_back(entry.get<std::string>());
            }
        }
        label = key;
    }
    // An unknown profile, or one with no usable column left, changes neither the flags nor the
    // settings.
    if (columns.empty()) return;
    const std::set<std::string> wanted(columns.begin(), columns.end());
    // Every column gets a flag, so a profile applied before the menu made the
    // flags still takes effect.
    for (const ColumnDef& column : COLUMNS) column_vars_[column.key] = wanted.count(column.key) > 0;
    apply_column_visibility();
    emit flags_changed();
    // The column state was saved above, before this key was set, hence the second save.
    ctx_.settings()["last_column_profile"] = key;
    ctx_.save_settings_quietly();
    ctx_.set_status(ctx_.text("profile_applied", {{"name", label}}));
}

void ColumnLayout::save_current_column_profile()
{
    const auto answer = ctx_.dialogs().ask_text(ctx_.window(), ctx_.qtext("column_profiles"), ctx_.qtext("profile_name_prompt"));
    if (!answer) return;
    const std::string name = trim(ss(*answer));
    if (name.empty()) return;
    // Works on a copy that is moved back once complete. An existing profile of the same name is
    // replaced, and a value that is not an object is started afresh.
    Json custom = field(ctx_.settings(), "custom_column_profiles");
    if (!custom.is_object()) custom = Json::object();
    Json keys = Json::array();
    for (const std::string& key : visible_column_keys()) keys.push_back(key);
    custom[name] = std::move(keys);
    ctx_.settings()["custom_column_profiles"] = std::move(custom);
    ctx_.save_settings_checked();
    // Lets the menu pick up the new profile name.
    ctx_.request_menu_rebuild();
    ctx_.set_status(ctx_.text("profile_saved", {{"name", name}}));
}

std::vector<std::string> ColumnLayout::custom_profile_names() const
{
    std::vector<std::string> names;
    const Json& custom = field(ctx_.settings(), "custom_column_profiles");
    if (custom.is_object()) {
        for (const auto& [name, value] : custom.items()) names.push_back(name);
    }
    // Compares bytes, not letters of a language: "Zeta" comes before "alpha".
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace vel
