/*
 * Keeps the list of visible tracks and everything that follows from it: filter, sort order,
 * selection, details pane and links. Rows are held as positions in the library's record list;
 * apply_filter picks them, sort_positions orders them, set_rows stores them with their reverse
 * map, and refresh_rows resets the model and lays the view out. Library signals start that chain
 * again or merely repaint. View settings are read from the working folder and written back when
 * the user changes them. The work that can wait, saving the filter text and gathering search
 * texts, is started by the first paint after it was requested.
 */
#include "table/track_table.h"

#include "app/app_context.h"
#include "core/app_log.h"
#include "core/columns.h"
#include "core/curation_store.h"
#include "core/formats.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/search_index.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "table/column_layout.h"
#include "table/record_cache.h"
#include "core/record_files.h"
#include "library/library.h"
#include "table/table_pointer.h"
#include "widgets/look.h"
#include "widgets/tooltip.h"
#include "table/track_model.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QEvent>
#include <QHeaderView>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <unordered_set>

namespace vel {

namespace {

// The rows of the details pane in display order. The keys themselves are shown as the first
// column; detail_value finds the text for the second.
const char* const DETAIL_FIELDS[] = {
    "title", "added_at", "creator", "music_direction", "music_direction_reason", "quality_signal", "quality_score",
    "quality_reason", "quality_explanation", "audio_fingerprint", "fingerprint_method", "fingerprint_group",
    "duration", "source", "license", "license_risk", "license_risk_reason", "license_notice", "track_structure",
    "track_structure_reason", "loudness_hint", "loudness_reason", "keywords", "playback_fit_reason", "local_path",
    "page_url", "video_cli"};

// Links from catalog data are opened only for these schemes.
bool link_allowed(const std::string& url)
{
    const std::string lower = to_lower(trim(url));
    return starts_with(lower, "http://") || starts_with(lower, "https://") || starts_with(lower, "file:");
}

// The result is the index in CURATION_ALLOWED, the same numbering as the cache's mark_at, so
// apply_filter can compare plain integers. -1 means no filter on marks.
int wanted_mark(const std::string& filter_key)
{
    for (std::size_t i = 0; i < CURATION_ALLOWED.size(); ++i) {
        if (filter_key == CURATION_ALLOWED[i]) return static_cast<int>(i);
    }
    return -1; // "all" and anything unknown
}

// Label and reason come from the same derivation, so both keys of a pair are answered by one
// branch. Keys not listed here take the general text of record_value.
std::string detail_value(const Json& record, std::string_view key, const DeriveContext& ctx)
{
    if (key == "quality_signal" || key == "quality_reason") {
        const LabelReason info = quality_info(record, ctx);
        return key == "quality_signal" ? info.label : info.reason;
    }
    if (key == "license_risk" || key == "license_risk_reason") {
        const LicenseRisk info = license_risk_info(record, ctx);
        return key == "license_risk" ? info.label : info.reason;
    }
    if (key == "track_structure" || key == "track_structure_reason") {
        const LabelReason info = track_structure_info(record, ctx);
        return key == "track_structure" ? info.label : info.reason;
    }
    if (key == "loudness_hint" || key == "loudness_reason") {
        const LabelReason info = loudness_info(record, ctx);
        return key == "loudness_hint" ? info.label : info.reason;
    }
    return record_value(record, key);
}

// The filter box asks for 42 characters.
class FilterEntry : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    QSize sizeHint() const override
    {
        // With characters 7 pixels wide this asks for 7 * 42 + 8 = 302 pixels.
        return {char_width(font()) * 42 + 8, QLineEdit::sizeHint().height()};
    }
};

} // namespace

// The order matters. The cache must exist before the model that holds a reference to it, the view
// before TablePointer and ColumnLayout, which work on it, and the sort key must be read before the
// sort indicator is shown. Signals of the library and the context are connected last, when the
// members their handlers use are in place.
TrackTable::TrackTable(AppContext& ctx) : QObject(&ctx), ctx_(ctx), cache_(std::make_unique<RecordCache>(ctx.library()))
{
    read_view_settings();
    build_filter_box();
    view_ = new QTableView();
    view_->setObjectName(QStringLiteral("track_table"));
    // Owned here, not by the view: it reads this table's cache.
    model_ = new TrackTableModel(*this, *cache_);
    view_->setModel(model_);
    view_guard_ = view_;
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Qt's own sorting would ask the model to sort; here a heading click calls sort_by, which
    // orders the positions instead.
    view_->setSortingEnabled(false);
    view_->setWordWrap(false);
    view_->setShowGrid(false);
    view_->setCornerButtonEnabled(false);
    view_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->verticalHeader()->setDefaultSectionSize(TABLE_ROW_HEIGHT);
    view_->verticalHeader()->setMinimumSectionSize(TABLE_ROW_HEIGHT);
    QHeaderView* header = view_->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setMinimumSectionSize(50);
    // Every column takes part in filling a wide table (ColumnLayout), not
    // just the last one.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setTextElideMode(Qt::ElideRight);
    header->setSortIndicatorShown(true);
    for (int c = 0; c < COLUMN_COUNT; ++c) view_->setColumnWidth(c, COLUMNS[std::size_t(c)].width);
    connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
        if (section < 0 || section >= COLUMN_COUNT) return;
        ctx_.guarded("sort_by", [&] { sort_by(COLUMNS[std::size_t(section)].key); });
    });
    // Must follow setModel, which gives the view a new selection model; a connection to an earlier
    // one would stay silent.
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        update_details();
        emit selection_changed();
    });

    details_ = new QTreeWidget();
    details_->setObjectName(QStringLiteral("details_table"));
    details_->setColumnCount(2);
    details_->setRootIsDecorated(false);
    details_->setUniformRowHeights(true);
    details_->setHeaderLabels({ctx_.qtext("field"), ctx_.qtext("value")});
    details_->header()->setMinimumSectionSize(120);
    details_->setColumnWidth(0, 190);
    details_->setColumnWidth(1, 900);
    details_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    details_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    details_->setMinimumHeight(details_->fontMetrics().height() * 8);

    // Qt asks the filter installed last first, so TablePointer, attached below, sees viewport
    // events before this table does. A right press it consumes does not arrive here.
    view_->viewport()->installEventFilter(this);
    view_->installEventFilter(this);
    // Sets the starting colours; later switches arrive as PaletteChange events in eventFilter.
    model_->set_dark(is_dark_palette(view_->palette()));
    pointer_ = std::make_unique<TablePointer>(ctx_, *this);
    pointer_->attach();
    cache_->invalidate();

    ctx_.frame().set_track_area(view_, details_);
    columns_ = std::make_unique<ColumnLayout>(ctx_, *this);
    columns_->setup_columns();
    show_sort_indicator();

    Library& library = ctx_.library();
    connect(&library, &Library::records_replaced, this, [this] { on_records_replaced(); });
    connect(&library, &Library::records_changed, this, [this] { on_records_changed(); });
    // Language or quality rules may alter derived texts, so the old ones are dropped and the
    // search texts prepared anew before the rows are refreshed. The filter is not run again here.
    connect(&library, &Library::derive_inputs_changed, this, [this] {
        invalidate_cell_cache();
        cache_->prepare_search();
        refresh_tree();
    });
    connect(&ctx_, &AppContext::language_changed, this, [this] { on_language_changed(); });
    connect(&ctx_, &AppContext::folder_changed, this, [this] { on_folder_changed(); });

    ctx_.register_operation("show_row_color_legend", [this] { show_row_color_legend(); });
    ctx_.register_operation("rebuild_search_index_action", [this] { rebuild_search_index_action(); });
    ctx_.register_operation("select_all_visible", [this] { select_all_visible(); });
}

void TrackTable::build_filter_box()
{
    filter_save_timer_ = new QTimer(this);
    filter_save_timer_->setSingleShot(true);
    connect(filter_save_timer_, &QTimer::timeout, this, [this] {
        if (filter_save_pending_) save_filter_text_now();
    });
    // A text typed just before the end is kept.
    connect(&ctx_, &AppContext::closing, this, [this] {
        if (filter_save_pending_) save_filter_text_now();
    });
    FrameSlots& frame = ctx_.frame();
    filter_label_ = new QLabel(ctx_.qtext("filter"), frame.toolbar());
    filter_label_->setObjectName(QStringLiteral("filter_label"));
    frame.add_toolbar_widget(filter_label_, 0, 0);
    filter_entry_ = new FilterEntry(frame.toolbar());
    filter_entry_->setObjectName(QStringLiteral("filter_entry"));
    // Set before textChanged is connected below, so restoring the stored filter neither filters
    // nor saves.
    filter_entry_->setText(qs(string_field(ctx_.settings(), "search_filter")));
    last_filter_text_ = ss(filter_entry_->text());
    // 42 characters where the toolbar has room; a short toolbar may squeeze it.
    filter_entry_->setMinimumWidth(char_width(filter_entry_->font()) * 16 + 8);
    filter_entry_->installEventFilter(this);
    frame.add_toolbar_widget(filter_entry_, 6, 12);
    // Paste, undo or delete from the box's own menu change the text without
    // a key: every change of the text filters, once.
    connect(filter_entry_, &QLineEdit::textChanged, this, [this] {
        ctx_.guarded("on_search_filter_changed", [this] { on_search_filter_changed(); });
    });
}

void TrackTable::add_curation_filter_to_toolbar()
{
    // A second call does nothing. Until the first call the combo is null, which is why the methods
    // that use it test for that.
    if (curation_filter_combo_)
        return;
    FrameSlots& frame = ctx_.frame();
    curation_filter_label_ = new QLabel(ctx_.qtext("curation_filter"), frame.toolbar());
    curation_filter_label_->setObjectName(QStringLiteral("curation_filter_label"));
    frame.add_toolbar_widget(curation_filter_label_, 4, 2);
    curation_filter_combo_ = new QComboBox(frame.toolbar());
    curation_filter_combo_->setObjectName(QStringLiteral("curation_filter_combo"));
    curation_filter_combo_->setEditable(false);
    curation_filter_combo_->setFixedWidth(char_width(curation_filter_combo_->font()) * 12 + 28);
    frame.add_toolbar_widget(curation_filter_combo_, 0, 8);
    configure_curation_filter_combo();
    // activated is sent for a choice by the user, not for setCurrentIndex, so filling the combo
    // from code cannot start the filter.
    connect(curation_filter_combo_, &QComboBox::activated, this, [this](int) {
        ctx_.guarded("on_curation_filter_changed", [this] { on_curation_filter_changed(); });
    });
}

// The view state a working folder's settings decide (start-up and folder change).
void TrackTable::read_view_settings()
{
    const Json& settings = ctx_.settings();
    const std::string key = setting_text(settings, "sort_key", setting_defaults::sort_key);
    // A stored key that names no column falls back to the title, so the table does not start with
    // a sort order no heading can show.
    sort_key_ = is_column_key(key) ? key : std::string("title");
    sort_reverse_ = setting_bool(settings, "sort_reverse", false);
    curation_filter_key_ = setting_text(settings, "curation_filter", setting_defaults::curation_filter);
    // An unknown filter value becomes "all": wanted_mark would treat it as no filter anyway, and
    // now the combo shows the same.
    if (curation_filter_key_ != "all" && curation_filter_key_ != "reject" && curation_filter_key_ != "neutral"
        && curation_filter_key_ != "favorite")
        curation_filter_key_ = "all";
}

const fs::path& TrackTable::pointer_local_file(const RecordPtr& record) const
{
    // Hovering asks for the same file many times, so the result is remembered per record. A file
    // found earlier is checked again and resolved anew if it has gone; a miss is remembered until
    // the records are replaced.
    const auto it = pointer_files_.find(record.get());
    if (it != pointer_files_.end() && (!it->second.found || is_playable_file(it->second.path)))
        return it->second.path;
    fs::path path = ctx_.library().resolve_record_file(record);
    const bool found = is_playable_file(path);
    PointerFile& slot = pointer_files_[record.get()];
    // The entry stores the record as well as its address. While the entry lives the record does
    // too, so a new record cannot appear at the same address and get the wrong file.
    slot = PointerFile{record, std::move(path), found};
    return slot.path;
}

void TrackTable::on_records_replaced()
{
    // Entries belong to the old records; clearing them also lets go of those records.
    pointer_files_.clear();
    invalidate_cell_cache();
    apply_filter();
    // The search texts are gathered once the rows are on screen, so the
    // first picture does not wait for them (a query asks for them sooner).
    warm_up_pending_ = true;
    // Asks for a paint even if the rows look the same, because eventFilter starts the waiting
    // warm-up from a paint event.
    view_->viewport()->update();
}

void TrackTable::on_records_changed()
{
    // Fields changed in place: the cells show the new values on repaint.
    cache_->drop_cells();
    // Rows keep their place: a changed value does not filter or sort again here.
    model_->cells_changed();
    update_details();
}

void TrackTable::on_language_changed()
{
    // Cell texts and index texts followed the library's new derive inputs
    // already; here the labels.
    filter_label_->setText(ctx_.qtext("filter"));
    if (curation_filter_label_)
        curation_filter_label_->setText(ctx_.qtext("curation_filter"));
    // Refills the combo with translated labels. The chosen filter survives because it is kept as a
    // key, not as a label.
    configure_curation_filter_combo();
    details_->setHeaderLabels({ctx_.qtext("field"), ctx_.qtext("value")});
    columns_->apply_column_labels();
    model_->labels_changed();
}

void TrackTable::on_folder_changed()
{
    // Comes first, as the combo and the sort indicator below show what it reads. Rows are not
    // filtered here; the new folder's filter and order apply with the next apply_filter.
    read_view_settings();
    {
        // Not a user's change: no filtering and no settings write.
        const QSignalBlocker blocker(filter_entry_);
        filter_entry_->setText(qs(string_field(ctx_.settings(), "search_filter")));
        last_filter_text_ = ss(filter_entry_->text());
    }
    configure_curation_filter_combo();
    columns_->reset_for_folder();
    show_sort_indicator();
}

void TrackTable::show_sort_indicator()
{
    const int column = column_index(sort_key_);
    QHeaderView* header = view_->horizontalHeader();
    // A click flips the header's own arrow before sort_by runs; it shows
    // what the rows are sorted by, nothing else.
    const QSignalBlocker blocker(header);
    // A sort key without a column, possible through set_sort, shows no arrow at all.
    if (column < 0) {
        header->setSortIndicator(-1, Qt::AscendingOrder);
        return;
    }
    header->setSortIndicator(column, sort_reverse_ ? Qt::DescendingOrder : Qt::AscendingOrder);
}

bool TrackTable::eventFilter(QObject* watched, QEvent* event)
{
    // The desktop switched between light and dark.
    if (watched == view_ && event->type() == QEvent::PaletteChange)
        model_->set_dark(is_dark_palette(view_->palette()));
    // After the paint and its flush to the screen: the next round of events.
    if (filter_save_pending_ && watched == view_->viewport() && event->type() == QEvent::Paint)
        filter_save_timer_->start(0);
    if (warm_up_pending_ && watched == view_->viewport() && event->type() == QEvent::Paint) {
        // Cleared before the timer is set, so further paints do not queue the warm-up a second
        // time.
        warm_up_pending_ = false;
        QTimer::singleShot(0, this, [this] {
            ctx_.library().warm_up();
            cache_->prepare_search();
        });
    }
    // The key-release check stays for keys that change nothing the text
    // signal sees; a text already filtered is not filtered again.
    if (watched == filter_entry_ && event->type() == QEvent::KeyRelease
        && ss(filter_entry_->text()) != last_filter_text_)
        ctx_.guarded("on_search_filter_changed", [this] { on_search_filter_changed(); });
    // Nothing is consumed above; the watched widgets still get their events.
    return QObject::eventFilter(watched, event);
}


TrackTable::~TrackTable()
{
    // The view may outlive this table or be gone already. If it still exists it must let go of the
    // model first, or it would keep asking a deleted one.
    if (view_guard_) view_guard_->setModel(nullptr);
    // Deleted by hand, since it was created without a parent, and before the cache it refers to,
    // which goes with the members afterwards.
    delete model_;
}

QWidget* TrackTable::table_widget() const { return view_; }
QWidget* TrackTable::details_widget() const { return details_; }

// ---------------------------------------------------------------- index, filter

void TrackTable::build_search_index()
{
    // The index is rebuilt first and the cached texts dropped next, so that prepare_search gathers
    // from the new state.
    ctx_.library().rebuild_search_index();
    invalidate_cell_cache();
    cache_->prepare_search();
}

void TrackTable::rebuild_search_index_action()
{
    build_search_index();
    const std::string message = ctx_.text("search_index_message", {{"count", ctx_.library().search_index().identity_count()}});
    ctx_.set_status(message);
    append_app_log(message);
    ctx_.dialogs().info(ctx_.window(), ctx_.qtext("rebuild_search_index"), qs(message));
}

void TrackTable::invalidate_cell_cache()
{
    // For changed texts only: row count, order and selection stay.
    cache_->invalidate();
    model_->cells_changed();
}

void TrackTable::refresh_after_marks(const RecordList& records)
{
    cache_->marks_changed(records);
    // In these cases new marks may hide, show or move rows, so the list is made again. Otherwise a
    // repaint is enough, which also keeps the selection and scroll position that a model reset
    // could lose.
    if (curation_filter_key_ != "all" || !trim(filter_text()).empty() || sort_key_ == "curation_status") {
        apply_filter();
        return;
    }
    model_->cells_changed();
    update_details();
}

std::string TrackTable::filter_text() const
{
    // Before the box exists the stored setting answers instead.
    if (filter_entry_) return ss(filter_entry_->text());
    return setting_text(ctx_.settings(), "search_filter", "");
}

void TrackTable::apply_filter()
{
    // Must come first: the positions, marks and search texts used below refer to the library's
    // current record list.
    cache_->sync();
    // Folded like the index texts: a lower-cased query would miss "ß" (the
    // index holds "ss") and a final sigma (the index holds "σ").
    const std::string query = case_fold(trim(filter_text()));
    const int mark = wanted_mark(curation_filter_key_);
    const int total = static_cast<int>(ctx_.library().records().size());
    std::vector<int> positions;
    if (!query.empty()) {
        positions = cache_->search(query, mark);
    } else {
        positions.reserve(static_cast<std::size_t>(total));
        for (int i = 0; i < total; ++i) {
            // A mark of -1 lets everything through. With the filter on favourites the mark is
            // their index in CURATION_ALLOWED, and other records are skipped.
            if (mark < 0 || cache_->mark_at(i) == mark) positions.push_back(i);
        }
    }
    // Positions are sorted before set_rows, because set_rows builds the reverse map from their
    // final order. The model is reset after that, so it never counts rows that are not stored yet.
    sort_positions(positions);
    set_rows(std::move(positions));
    refresh_rows();
    emit visible_changed();
}

void TrackTable::set_rows(std::vector<int> positions)
{
    visible_pos_ = std::move(positions);
    // Dropped here, made again only when someone asks for the list: a list
    // of 50,000 shared records costs more than the search that found them.
    RecordList().swap(visible_records_);
    visible_listed_ = false;
    // Keeps row_of_pos_ in step with visible_pos_; select_records_by_keys relies on the pair
    // matching.
    index_rows();
}

const RecordList& TrackTable::visible_records() const
{
    // Filled on the first request after set_rows and then reused. The returned reference shows a
    // different list after the next set_rows, so a caller that needs it longer must copy it.
    if (!visible_listed_) {
        const RecordList& records = ctx_.library().records();
        visible_records_.reserve(visible_pos_.size());
        for (const int pos : visible_pos_)
            if (std::size_t(pos) < records.size()) visible_records_.push_back(records[std::size_t(pos)]);
        visible_listed_ = true;
    }
    return visible_records_;
}

RecordPtr TrackTable::visible_record(int row) const
{
    if (row < 0 || std::size_t(row) >= visible_pos_.size()) return nullptr;
    const RecordList& records = ctx_.library().records();
    const auto pos = static_cast<std::size_t>(visible_pos_[std::size_t(row)]);
    // The catalog may have become shorter since the positions were taken; such a row gives no
    // record instead of a read past the end.
    return pos < records.size() ? records[pos] : nullptr;
}

void TrackTable::on_search_filter_changed()
{
    // Remembered before filtering, so the key release that follows the same keystroke finds the
    // text already handled and does not filter twice.
    last_filter_text_ = filter_text();
    ctx_.settings()["search_filter"] = last_filter_text_;
    apply_filter();
    // The setting in memory is current at once; only writing it to disk waits until the rows have
    // been drawn.
    save_filter_text_soon();
}

void TrackTable::save_filter_text_soon()
{
    // Writing the settings takes two waits for the disk; before the rows are
    // drawn they would hold up every key. A shown table writes them right
    // after its next paint (or a moment later, should none come); a hidden
    // one paints nothing and writes them now.
    if (!view_->isVisible()) {
        save_filter_text_now();
        return;
    }
    filter_save_pending_ = true;
    // Restarting the one timer joins keystrokes that come before it fires into a single write. A
    // paint shortens the wait to zero in eventFilter.
    filter_save_timer_->start(FILTER_SAVE_WAIT_MS);
}

void TrackTable::save_filter_text_now()
{
    // Stopped first, so a write made directly, as on closing, is not followed by a second one from
    // the timer.
    filter_save_timer_->stop();
    filter_save_pending_ = false;
    ctx_.save_settings_quietly();
}

void TrackTable::configure_curation_filter_combo()
{
    // The labels are filled even without a combo. Map order is not display order, so the items are
    // added from the fixed key list below.
    curation_filter_values_ = {
        {"all", ctx_.text("curation_all")},
        {"favorite", std::string("★ ") + ctx_.text("curation_favorite_filter")},
        {"reject", std::string("✕ ") + ctx_.text("curation_reject_filter")},
        {"neutral", std::string("○ ") + ctx_.text("curation_neutral_filter")},
    };
    QComboBox* combo = curation_filter_combo_;
    if (!combo) return;
    // Clearing and refilling changes the current index several times; listeners are not to hear of
    // it.
    const QSignalBlocker blocker(combo);
    combo->clear();
    for (const char* key : {"all", "favorite", "reject", "neutral"}) combo->addItem(qs(curation_filter_values_[key]));
    const auto it = curation_filter_values_.find(curation_filter_key_);
    // The key leads to its label and the label to the item: "reject" finds the entry that begins
    // with "✕". A key without a label selects the first entry, "all".
    combo->setCurrentIndex(it == curation_filter_values_.end() ? 0 : combo->findText(qs(it->second)));
}

void TrackTable::on_curation_filter_changed()
{
    QComboBox* combo = curation_filter_combo_;
    const std::string label = combo ? ss(combo->currentText()) : std::string();
    // The combo holds labels only, so the key is looked up in reverse. An empty or unknown label
    // leaves "all".
    std::string key = "all";
    for (const auto& [k, v] : curation_filter_values_) {
        if (v == label) key = k;
    }
    curation_filter_key_ = key;
    if (combo) {
        const QSignalBlocker blocker(combo);
        // findText gives -1 when the label is missing, which would clear the combo; 0 shows "all"
        // instead.
        combo->setCurrentIndex(std::max(0, combo->findText(qs(curation_filter_values_[key]))));
    }
    ctx_.settings()["curation_filter"] = key;
    ctx_.save_settings_checked(); // a failure ends the action before filtering
    apply_filter();
}

// ---------------------------------------------------------------- sort, rows

void TrackTable::sort_positions(std::vector<int>& positions)
{
    // Sorts the list in place and changes its order only, not its members. Known columns are left
    // to the cache, which works by column number.
    const int column = column_index(sort_key_);
    if (column >= 0) {
        cache_->sort_positions(column, sort_reverse_, positions);
        return;
    }
    // An unknown sort key sorts as a text column of that field; positions
    // are catalog positions, so they break ties in both directions.
    std::vector<std::pair<std::string, int>> keyed;
    keyed.reserve(positions.size());
    for (const int pos : positions)
        keyed.emplace_back(case_fold(table_value(*ctx_.library().records()[std::size_t(pos)], sort_key_, cache_->context())), pos);
    const bool reverse = sort_reverse_;
    // Two records with the same text at positions 4 and 9 stay in the order 4, 9 ascending and
    // descending alike. Reversing an ascending result would swap them.
    std::sort(keyed.begin(), keyed.end(), [reverse](const auto& a, const auto& b) {
        const int cmp = a.first.compare(b.first);
        if (cmp != 0) return reverse ? cmp > 0 : cmp < 0;
        return a.second < b.second;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) positions[i] = keyed[i].second;
}

void TrackTable::sort_records()
{
    cache_->sync();
    std::vector<int> positions = visible_pos_;
    // The visible list still has its previous order. Back in catalog order it reaches the sorter
    // the way the unfiltered list does in apply_filter, so the result does not depend on the last
    // sort.
    std::sort(positions.begin(), positions.end());
    sort_positions(positions);
    set_rows(std::move(positions));
    emit visible_changed();
}

void TrackTable::index_rows()
{
    // The reverse of visible_pos_: with nine records and visible positions 7 and 2, entry 7
    // becomes 0, entry 2 becomes 1 and the rest stay -1. Positions must lie inside the current
    // record list, as they are used as an index unchecked.
    row_of_pos_.assign(ctx_.library().records().size(), -1);
    for (std::size_t row = 0; row < visible_pos_.size(); ++row)
        row_of_pos_[std::size_t(visible_pos_[row])] = static_cast<int>(row);
}

void TrackTable::set_sort(const std::string& key, bool reverse)
{
    // Changes the state and the arrow only; the rows keep their order until they are sorted or
    // filtered next, and nothing is saved.
    sort_key_ = key;
    sort_reverse_ = reverse;
    show_sort_indicator();
}

// Takes effect at the next apply_filter; neither the combo nor the settings are touched.
void TrackTable::set_curation_filter_key(const std::string& key) { curation_filter_key_ = key; }

void TrackTable::sort_by(const std::string& key)
{
    // The same heading again turns the order round; another heading starts ascending. From title
    // ascending, a click on title gives descending, and a click on duration then gives duration
    // ascending.
    if (key == sort_key_) {
        sort_reverse_ = !sort_reverse_;
    } else {
        sort_key_ = key;
        sort_reverse_ = false;
    }
    ctx_.settings()["sort_key"] = sort_key_;
    ctx_.settings()["sort_reverse"] = sort_reverse_;
    ctx_.save_settings_quietly();
    // Dropped before apply_filter, so the sort it runs cannot use the values kept from an earlier
    // one.
    cache_->drop_disk_sort_keys();
    apply_filter();
    show_sort_indicator();
    ctx_.set_status(ctx_.text("sorted", {{"key", column_label(key, ctx_.lang())},
                                         {"direction", ctx_.text(sort_reverse_ ? "descending" : "ascending")}}));
}

void TrackTable::refresh_tree()
{
    // Called directly after a change of language or quality rules: every
    // derived text may differ now.
    cache_->invalidate_derived();
    // The visible positions are kept, so filter and order remain as they were.
    refresh_rows();
}

void TrackTable::refresh_rows()
{
    // Cached cells go before the reset, because the layout and paint that follow would otherwise
    // pick up old texts.
    cache_->drop_cells();
    model_->reset_rows();
    lay_out_now();
    // A model reset clears the selection without a selection signal; the
    // details of a row that is gone must go too.
    update_details();
    columns().apply_column_visibility(false);
    ctx_.set_status(ctx_.text("visible", {{"visible", visible_count()}, {"total", ctx_.library().records().size()}}));
}

void TrackTable::lay_out_now()
{
    // Every layout raises both scroll bars, the horizontal one first, which
    // leaves it below the vertical one; the next layout then moves it up and
    // so repaints it, as costly as a row of cells. With the vertical one
    // below, raising the horizontal one changes nothing (the vertical one
    // is repainted anyway: its range follows the rows).
    QWidget* horizontal = view_->horizontalScrollBar()->parentWidget();
    QWidget* vertical = view_->verticalScrollBar()->parentWidget();
    // stackUnder works between children of the same parent only, so the reordering is skipped when
    // the scroll bars are not nested as expected.
    const bool siblings =
        horizontal && vertical && horizontal != view_ && horizontal->parentWidget() == vertical->parentWidget();
    if (siblings) vertical->stackUnder(horizontal);
    // The view would lay the rows out from a timer, after the first paint,
    // and so paint them twice, the second time a frame later.
    view_->doItemsLayout();
    // Delivers layout requests already waiting for the view now, rather than in the next round of
    // events.
    QCoreApplication::sendPostedEvents(view_, QEvent::LayoutRequest);
    // Repeated because the layout just done has raised the bars again; this leaves the order ready
    // for the next one.
    if (siblings) vertical->stackUnder(horizontal);
}

// ---------------------------------------------------------------- selection

void TrackTable::select_records_by_keys(const std::vector<std::string>& keys, const std::string& focus_key)
{
    // Selects the visible rows whose records carry one of the keys, then makes one of them
    // current. Keys of hidden records are ignored, and if nothing matches the present selection
    // stays.
    if (keys.empty()) return;
    std::vector<int> rows;
    int focus_row = -1;
    const int count = model_->rowCount();
    const Library& library = ctx_.library();
    // The quick path needs the alias index and the row map to cover the current catalog. If a size
    // differs, positions could point at the wrong rows, so the walk below is used.
    if (library.aliases().size() == library.records().size() && row_of_pos_.size() == library.records().size()) {
        // Through the library's alias index: no walk over every row.
        for (const int pos : library.positions_of_aliases(keys))
            if (row_of_pos_[std::size_t(pos)] >= 0) rows.push_back(row_of_pos_[std::size_t(pos)]);
        for (const int pos : library.positions_of_aliases({focus_key})) {
            const int row = row_of_pos_[std::size_t(pos)];
            // Several records may share the focus key; the topmost visible row wins, as in the
            // walk below.
            if (row >= 0 && (focus_row < 0 || row < focus_row)) focus_row = row;
        }
        std::sort(rows.begin(), rows.end());
    } else {
        const std::unordered_set<std::string> wanted(keys.begin(), keys.end());
        for (int row = 0; row < count; ++row) {
            const RecordPtr record = model_->record_at(row);
            const int pos = cache_->catalog_position(record.get());
            // A record the cache cannot place in the catalog has its aliases worked out on the
            // spot; the others use the cached list without copying it.
            const std::vector<std::string> own = pos < 0 ? record_identity_aliases(*record) : std::vector<std::string>{};
            const std::vector<std::string>& aliases = pos < 0 ? own : cache_->aliases_at(pos);
            bool hit = false;
            bool focus = false;
            for (const std::string& alias : aliases) {
                if (wanted.count(alias)) hit = true;
                if (alias == focus_key) focus = true;
            }
            if (!hit) continue;
            rows.push_back(row);
            if (focus && focus_row < 0) focus_row = row;
        }
    }
    if (rows.empty()) return;
    if (focus_row < 0) focus_row = rows.front();
    QItemSelection selection;
    const int last_column = COLUMN_COUNT - 1;
    std::size_t i = 0;
    // Neighbouring rows are joined into one range: rows 2, 3, 4 and 7 become 2 to 4 and 7 to 7. A
    // large selection then needs few ranges instead of one per row. The rows must be in ascending
    // order for this.
    while (i < rows.size()) {
        std::size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
        selection.select(model_->index(rows[i], 0), model_->index(rows[j], last_column));
        i = j + 1;
    }
    QItemSelectionModel* model = view_->selectionModel();
    model->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const QModelIndex focus_index = model_->index(focus_row, 0);
    // NoUpdate moves the current cell without touching the selection just made; the order of the
    // two calls matters, as the row selected last would not be the focus row by itself.
    model->setCurrentIndex(focus_index, QItemSelectionModel::NoUpdate);
    view_->setFocus(Qt::OtherFocusReason);
    view_->scrollTo(focus_index);
    update_details();
}

RecordList TrackTable::selected_records() const
{
    QModelIndexList rows = view_->selectionModel()->selectedRows();
    // Qt does not promise an order for selectedRows, and actions are to run from the top row down.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    RecordList records;
    records.reserve(static_cast<std::size_t>(rows.size()));
    for (const QModelIndex& index : rows) {
        if (RecordPtr record = record_for_item(std::to_string(index.row()))) records.push_back(std::move(record));
    }
    return records;
}

RecordPtr TrackTable::selected_record() const
{
    const QModelIndexList rows = view_->selectionModel()->selectedRows();
    int first = -1;
    for (const QModelIndex& index : rows) {
        // The topmost selected row counts, whichever was clicked last; the details pane shows this
        // record.
        if (first < 0 || index.row() < first) first = index.row();
    }
    if (first < 0) return nullptr;
    return record_for_item(std::to_string(first));
}

RecordPtr TrackTable::record_for_item(const std::string& row) const
{
    if (row.empty()) return nullptr;
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(row.data(), row.data() + row.size(), index);
    // The whole text must be a number: "12" is accepted, while "12a" stops early and "-1" does not
    // parse as unsigned. Those give no record, like a row past the end.
    if (error != std::errc() || end != row.data() + row.size()) return nullptr;
    if (index >= std::size_t(visible_count())) return nullptr;
    return visible_record(static_cast<int>(index));
}

int TrackTable::visible_index_for_record(const RecordPtr& record) const
{
    if (!record) return -1;
    // Compared by identity rather than by address, so a record object from before a reload still
    // finds its row. The first match counts; -1 means not visible.
    const std::string identity = record_identity(*record);
    const std::size_t loaded = ctx_.library().records().size();
    for (std::size_t i = 0; i < visible_pos_.size(); ++i) {
        const int pos = visible_pos_[i];
        if (std::size_t(pos) < loaded && cache_->identity_at(pos) == identity) return static_cast<int>(i);
    }
    return -1;
}

void TrackTable::select_row_only(int row)
{
    // Rows outside the model are ignored, leaving the selection alone.
    if (row < 0 || row >= model_->rowCount()) return;
    const QModelIndex index = model_->index(row, 0);
    view_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view_->setFocus(Qt::OtherFocusReason);
    view_->scrollTo(index);
    update_details();
}

void TrackTable::select_record_in_tree(const RecordPtr& record)
{
    const int row = visible_index_for_record(record);
    // A record that the filter hides changes nothing.
    if (row >= 0 && row < model_->rowCount()) select_row_only(row);
}

void TrackTable::update_details()
{
    const RecordPtr record = selected_record();
    // Clearing an empty table still lays it out and repaints it anew.
    if (!record && details_->topLevelItemCount() == 0) return;
    details_->clear();
    if (!record) return;
    const DeriveContext& ctx = cache_->context();
    QList<QTreeWidgetItem*> items;
    for (const char* key : DETAIL_FIELDS) {
        items.append(new QTreeWidgetItem(QStringList{qs(key), qs(detail_value(*record, key, ctx))}));
    }
    // Added in one call, so the tree takes in the finished list once; it owns the items from then
    // on.
    details_->addTopLevelItems(items);
}

RecordList TrackTable::action_records() const
{
    // An action applies to the selection; without one to the visible rows, and with nothing
    // visible to the whole catalog. A filter that matches nothing therefore means the full list,
    // which callers that change records must bear in mind.
    RecordList records = selected_records();
    if (!records.empty()) return records;
    if (visible_count() > 0) return visible_records();
    return ctx_.library().records();
}

bool TrackTable::select_all_visible()
{
    // With the focus in a text box the answer is false, so the caller can leave the command to
    // that box. True means it was handled here, even when there are no rows. Without a focus
    // widget the casts give null and the table is used.
    QWidget* focus = QApplication::focusWidget();
    const auto* combo = focus ? qobject_cast<QComboBox*>(focus) : nullptr;
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus) ||
        qobject_cast<QAbstractSpinBox*>(focus) || (combo && combo->isEditable()))
        return false;
    const int rows = model_->rowCount();
    if (rows > 0) {
        view_->selectAll();
        ctx_.set_status(ctx_.text("select_all", {{"count", rows}}));
    }
    return true;
}

void TrackTable::show_row_color_legend()
{
    ctx_.dialogs().info(ctx_.window(), ctx_.qtext("row_color_legend"), ctx_.qtext("row_color_legend_text"));
}

// ---------------------------------------------------------------- pointer

std::optional<std::string> TrackTable::tree_display_column(const QPoint& viewport_pos) const
{
    const int column = view_->columnAt(viewport_pos.x());
    // Points right of the last column and hidden columns have no key.
    if (column < 0 || column >= COLUMN_COUNT || view_->isColumnHidden(column)) return std::nullopt;
    return std::string(COLUMNS[std::size_t(column)].key);
}

RecordPtr TrackTable::tree_record_at(const QPoint& viewport_pos) const
{
    const int row = view_->rowAt(viewport_pos.y());
    if (row < 0) return nullptr;
    // Goes through the same row check as the selection does, so a row without a record gives null.
    return record_for_item(std::to_string(row));
}

std::optional<LinkInfo> TrackTable::tree_link_info(const QPoint& viewport_pos) const
{
    const auto key = tree_display_column(viewport_pos);
    const RecordPtr record = tree_record_at(viewport_pos);
    if (!key || !record) return std::nullopt;
    if (*key == "local_path" && !record_value(*record, "local_path").empty()) {
        // The stored path only decides whether there is a link; its address comes from the file
        // found for the record, which may lie elsewhere.
        return LinkInfo{*key, record, file_url(pointer_local_file(record))};
    }
    if (*key == "page_url") {
        const std::string url = trim(record_value(*record, "page_url"));
        // An address of blanks alone counts as none, so the cell gets no hand cursor and clicks on
        // it open nothing.
        if (!url.empty()) return LinkInfo{*key, record, url};
    }
    return std::nullopt;
}

std::string TrackTable::tree_header_tooltip_text(const std::string& key) const
{
    // Two lines: the column's name, then a hint that depends on whether the column holds numbers
    // or text.
    return ctx_.text("header_tooltip", {{"label", column_label(key, ctx_.lang())}}) + "\n" +
           ctx_.text(is_number_column(key) ? "header_tooltip_number" : "header_tooltip_text");
}

void TrackTable::open_tree_link(const LinkInfo& info)
{
    std::string url = info.url;
    if (info.key == "local_path") {
        // Resolved anew instead of using the address in the link, which came from the remembered
        // lookup for hovering.
        const fs::path path = ctx_.library().resolve_record_file(info.record);
        std::error_code ec;
        // The error_code form reports a failed check as "does not exist" instead of throwing, so
        // an unreachable drive ends in the message below.
        if (!fs::exists(path, ec)) {
            ctx_.dialogs().error(ctx_.window(), ctx_.qtext("audio"), ctx_.qtext("missing_audio") + QStringLiteral(":\n") +
                                                                 qs(path_to_utf8(path)));
            return;
        }
        url = file_url(path);
    }
    if (!link_allowed(url)) return;
    // The status line shows the address only when the desktop accepted it.
    if (ctx_.desktop().open_url(qs(url))) ctx_.set_status(url);
}

void TrackTable::open_record_local(const RecordPtr& record)
{
    if (!record) return;
    // Same steps as for a clicked path cell, but started from the row menu, where the record may
    // have no stored path.
    const fs::path path = ctx_.library().resolve_record_file(record);
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        ctx_.dialogs().error(ctx_.window(), ctx_.qtext("audio"), ctx_.qtext("missing_audio") + QStringLiteral(":\n") +
                                                             qs(path_to_utf8(path)));
        return;
    }
    ctx_.desktop().open_url(qs(file_url(path)));
}

void TrackTable::open_record_url(const RecordPtr& record)
{
    if (!record) return;
    const std::string url = trim(record_value(*record, "page_url"));
    // A missing address or another scheme ends quietly, as the menu entry is offered for records
    // without a page too.
    if (url.empty() || !link_allowed(url)) return;
    ctx_.desktop().open_url(qs(url));
}

QString TrackTable::tree_tip_text() const { return pointer_->tip().text(); }

} // namespace vel
