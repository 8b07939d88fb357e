#pragma once
// The track table of the main window: the filter box, the table over the
// library's records with its filter and sort, selection and lookup of
// records, the details table and the pointer handling of the table. It owns
// the visible rows and their order and tells of changes by signals.

#include "core/json.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QTableView>
#include <QString>

#include <map>

#include <memory>
#include <optional>
#include <unordered_map>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;
class QTreeWidget;
class QWidget;

namespace vel {

class AppContext;
class ColumnLayout;
class TrackTableModel;
class TablePointer;
class RecordCache;

// What lies under a link cell: (column key, record, address).
struct LinkInfo {
    std::string key;
    RecordPtr record;
    std::string url;
};

class TrackTable : public QObject {
    Q_OBJECT
public:
    // Creates the filter box, the table view and the details table and
    // puts them into the frame.
    explicit TrackTable(AppContext& ctx);
    ~TrackTable() override;

    QWidget* table_widget() const;
    QWidget* details_widget() const;
    QTableView* view() const { return view_; }
    QTreeWidget* details() const { return details_; }
    QLineEdit* filter_entry() const { return filter_entry_; }
    QLabel* filter_label() const { return filter_label_; }
    QLabel* curation_filter_label() const { return curation_filter_label_; }
    QComboBox* curation_filter_combo() const { return curation_filter_combo_; }
    TrackTableModel* model() const { return model_; }
    ColumnLayout& columns() const { return *columns_; }

    // The rows shown, in their order (filtered and sorted). The list is made
    // on first use after a filter: typing needs only the rows' positions.
    const RecordList& visible_records() const;
    int visible_count() const { return static_cast<int>(visible_pos_.size()); }
    // The record of one row (nullptr outside the rows).
    RecordPtr visible_record(int row) const;
    const std::string& sort_key() const { return sort_key_; }
    bool sort_reverse() const { return sort_reverse_; }
    const std::string& curation_filter_key() const { return curation_filter_key_; }
    // Label of each curation filter key in the combo.
    const std::map<std::string, std::string>& curation_filter_values() const { return curation_filter_values_; }

    // The curation filter's label and combo join the toolbar here (after
    // the curation buttons).
    void add_curation_filter_to_toolbar();

    // ---- search index and filter ----
    void build_search_index();
    void rebuild_search_index_action();
    void apply_filter();
    // The filter box's text changed (typing, paste, undo, clear): filters
    // once per change of text.
    void on_search_filter_changed();
    void configure_curation_filter_combo();
    void on_curation_filter_changed();

    // ---- sort and rows ----
    void sort_records();
    // Sort order and curation filter for the next filtering (not saved).
    void set_sort(const std::string& key, bool reverse);
    void set_curation_filter_key(const std::string& key);
    void sort_by(const std::string& key);
    // The heading's arrow on the sort column, pointing the sort's way.
    void show_sort_indicator();
    void refresh_tree();
    // Drops cached cell texts and sort keys of every record (derived values
    // changed: load, language, curation marks, quality rules).
    void invalidate_cell_cache();
    // After marks changed: filters again when the marks decide what is shown
    // or in which order (curation filter, a query, sorting by the mark);
    // otherwise the rows stay and only their cells are drawn anew.
    void refresh_after_marks(const RecordList& records);

    // ---- selection and lookup ----
    void select_records_by_keys(const std::vector<std::string>& keys, const std::string& focus_key);
    RecordPtr selected_record() const;
    RecordList selected_records() const;
    RecordPtr record_for_item(const std::string& row) const;
    int visible_index_for_record(const RecordPtr& record) const;
    void select_record_in_tree(const RecordPtr& record);
    // Selects and focuses the rows of the records (by alias), the focus row
    // shown; for undo/redo and marks.
    // Makes one row (by position) the only selected row, focused and shown.
    void select_row_only(int row);
    void update_details();
    RecordList action_records() const;
    // Ctrl+A: false when the keyboard focus is in a text field (the key
    // belongs to that field); true when the key was handled here.
    bool select_all_visible();
    void show_row_color_legend();

    // ---- pointer handling ----
    std::optional<std::string> tree_display_column(const QPoint& viewport_pos) const;
    RecordPtr tree_record_at(const QPoint& viewport_pos) const;
    std::optional<LinkInfo> tree_link_info(const QPoint& viewport_pos) const;
    std::string tree_header_tooltip_text(const std::string& key) const;
    void open_tree_link(const LinkInfo& info);
    void open_record_local(const RecordPtr& record);
    void open_record_url(const RecordPtr& record);
    // The text the table's tooltip shows now (empty when hidden).
    QString tree_tip_text() const;
    TablePointer& pointer() const { return *pointer_; }
    RecordCache& cache() const { return *cache_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void selection_changed();
    // The visible rows or their order changed.
    void visible_changed();
    // A click on a row's curation cell (the row is selected first).
    void curation_cell_clicked(const vel::RecordPtr& record);
    // The row menu's mark entries.
    void curation_requested(const vel::RecordList& records, const std::string& mark);

private:
    void build_filter_box();
    void read_view_settings();
    void on_records_replaced();
    void on_records_changed();
    void on_language_changed();
    void on_folder_changed();
    void refresh_rows();
    // Lays the view out at once after its rows changed (see there).
    void lay_out_now();
    void index_rows();
    void sort_positions(std::vector<int>& positions);
    std::string filter_text() const;
    void save_filter_text_soon();
    void save_filter_text_now();

    // The file under the pointer's Local cell: resolved when the pointer
    // enters the cell, not on every move; a miss is kept until the next load.
    const fs::path& pointer_local_file(const RecordPtr& record) const;
    struct PointerFile {
        RecordPtr record; // holds the address used as key
        fs::path path;
        bool found = false;
    };

    AppContext& ctx_;
    mutable std::unordered_map<const Json*, PointerFile> pointer_files_;
    std::unique_ptr<RecordCache> cache_;
    std::unique_ptr<ColumnLayout> columns_;
    QLabel* filter_label_ = nullptr;
    QLineEdit* filter_entry_ = nullptr;
    QLabel* curation_filter_label_ = nullptr;
    QComboBox* curation_filter_combo_ = nullptr;
    std::string last_filter_text_;
    // The settings hold a filter text not yet written to disk.
    bool filter_save_pending_ = false;
    QTimer* filter_save_timer_ = nullptr;
    static constexpr int FILTER_SAVE_WAIT_MS = 250;
    bool warm_up_pending_ = false;
    // visible_records() as a list, when asked for since the last filter.
    mutable RecordList visible_records_;
    mutable bool visible_listed_ = true;
    std::string sort_key_ = "title";
    bool sort_reverse_ = false;
    std::string curation_filter_key_ = "all";
    std::map<std::string, std::string> curation_filter_values_;
    QTableView* view_ = nullptr;
    QPointer<QTableView> view_guard_;
    QTreeWidget* details_ = nullptr;
    TrackTableModel* model_ = nullptr;
    std::unique_ptr<TablePointer> pointer_;
    // The rows as catalog positions (in the library's records). They stay
    // valid because a new list of records is filtered at once: the table
    // hears of records_replaced before any feature that could ask for rows.
    std::vector<int> visible_pos_;
    void set_rows(std::vector<int> positions);
    // Row of each catalog position (-1: not shown).
    std::vector<int> row_of_pos_;
};

} // namespace vel
