#pragma once
// Which columns the track table shows, their widths, fitting, and the
// built-in and user column profiles, all kept in the settings.

#include <QObject>
#include <QPoint>

#include <array>
#include <map>
#include <string>
#include <vector>

namespace vel {

class AppContext;
class TrackTable;

struct ColumnProfile {
    const char* key;
    const char* label_key;
    std::vector<std::string> columns;
};
extern const std::array<ColumnProfile, 4> COLUMN_PROFILES;

class ColumnLayout : public QObject {
    Q_OBJECT
public:
    ColumnLayout(AppContext& ctx, TrackTable& table);

    // Headings, saved or default widths (window build, working folder change).
    void setup_columns();
    // A new working folder: its flags and widths, from its settings.
    void reset_for_folder();
    // Labels in the interface language.
    void apply_column_labels();
    // Flags from visible_columns / hidden_columns for columns without one.
    void init_column_vars();

    // Shows the flagged columns ("title" when none is flagged) and saves the
    // column state. A table refresh passes save = false: it only re-applies
    // what the settings already hold, and must not rewrite the settings file.
    void apply_column_visibility(bool save = true);
    void set_column_visible(const std::string& key, bool visible);
    void toggle_column(const std::string& key);
    void show_all_columns();
    void save_column_state();
    std::vector<std::string> visible_column_keys() const;
    // Displayed columns, in column-table order.
    std::vector<std::string> displayed_columns() const;

    void show_column_header_menu(const QPoint& header_pos);
    void autofit_columns(const std::vector<std::string>& keys);
    void apply_column_profile(const std::string& key);
    void save_current_column_profile();

    // Names of the user profiles in ascending order (for the menu).
    std::vector<std::string> custom_profile_names() const;

    // Column key -> shown (every key once the menu or a profile set it).
    const std::map<std::string, bool>& column_vars() const { return column_vars_; }
    // Column key -> pixels the user gave it (what is saved; the share of a
    // wide table's spare width that a column gets on top is not).
    const std::map<std::string, int>& column_widths() const { return column_widths_; }
    // The user's width of one column: stored, else the column table's.
    int user_width(int column) const;
    // Shares the table's spare width out over the displayed columns in
    // proportion to their user widths; without spare width every column has
    // its user width.
    void fill_width();

signals:
    // Visibility flags changed (menus show them ticked).
    void flags_changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void on_section_resized(int section, int size);
    // The user gave `section` the width `size` as shown: its user width is
    // chosen so that, after the others are shared out again, it shows
    // exactly that wide.
    void user_resized(int section, int size);
    void set_shown_width(int column, int width);
    void read_widths();

    AppContext& ctx_;
    TrackTable& table_;
    std::map<std::string, bool> column_vars_;
    std::map<std::string, int> column_widths_;
    bool widths_tracked_ = false;
    // Widths being set by this class (not by the user).
    bool placing_ = false;
    // A heading separator is being dragged: the column resized last.
    bool dragging_ = false;
    int dragged_section_ = -1;
    std::vector<std::string> displayed_;
};

} // namespace vel
