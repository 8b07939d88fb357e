#pragma once
// The track table of the main window: model over app.visible_records, the
// filter and the sort, selection and lookup of records, the details table,
// the now-playing line and the pointer handling of the table.

#include "core/json.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QTableView>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTreeWidget;
class QWidget;

namespace vel {

class MusicLibraryApp;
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
    // Creates the table view (app.tree) and the details table (app.details).
    explicit TrackTable(MusicLibraryApp& app);
    ~TrackTable() override;

    QWidget* table_widget() const;
    QWidget* details_widget() const;
    QTableView* view() const { return view_; }
    TrackTableModel* model() const { return model_; }

    // ---- search index and filter ----
    void build_search_index();
    void rebuild_search_index_action();
    void apply_filter();
    void on_search_filter_changed();
    void configure_curation_filter_combo();
    void on_curation_filter_changed();

    // ---- sort and rows ----
    void sort_records();
    void sort_by(const std::string& key);
    void refresh_tree();
    // Drops cached cell texts and sort keys of every record (derived values
    // changed: load, language, curation marks, quality rules).
    void invalidate_cell_cache();
    // Drops what follows the curation marks only (after marks changed).
    void invalidate_marks();

    // ---- selection and lookup ----
    void select_records_by_keys(const std::vector<std::string>& keys, const std::string& focus_key);
    RecordPtr selected_record() const;
    RecordList selected_records() const;
    RecordPtr record_for_item(const std::string& row) const;
    int visible_index_for_record(const RecordPtr& record) const;
    void select_record_in_tree(const RecordPtr& record);
    // Makes one row (by position) the only selected row, focused and shown.
    void select_row_only(int row);
    void update_details();
    void update_current_file(const RecordPtr& record, const std::string& path = {});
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


private:
    void refresh_rows();
    void sort_positions(std::vector<int>& positions);
    std::string filter_text() const;

    MusicLibraryApp& app_;
    std::unique_ptr<RecordCache> cache_;
    QTableView* view_ = nullptr;
    QPointer<QTableView> view_guard_;
    QTreeWidget* details_ = nullptr;
    TrackTableModel* model_ = nullptr;
    std::unique_ptr<TablePointer> pointer_;
    // Catalog positions (in app.records) of app.visible_records.
    std::vector<int> visible_pos_;
};

} // namespace vel
