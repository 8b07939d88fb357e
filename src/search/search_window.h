#pragma once
// The search window: a search term, the number of new songs, the largest
// file and the shortest length per track, a search profile, and the
// archives' contact; every change is kept as a draft. Start runs one search
// now, Queue puts it in the search queue, the goal mode repeats searches,
// and the form can be saved as a profile of the user's own. Not modal;
// several may be open.

#include "core/search_profiles.h"
#include "search/search_run.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vel {

class AppContext;
class SearchFeature;
class SearchGoalDialog;

class SearchWindow : public QWidget {
    Q_OBJECT
public:
    explicit SearchWindow(SearchFeature& feature);

    void append(const std::string& text);
    std::vector<SearchProfileEntry> profile_map() const;
    std::vector<std::string> profile_keys() const;
    std::string profile_label(const std::string& key) const;
    std::string selected_profile_key() const;
    void refresh_profile_combo(const std::string& select_key);
    void apply_profile_defaults(const std::string& key, bool force);
    void on_profile_changed();
    void save_draft();
    void save_current_search_template();
    // The form when it is valid (after telling the user what is not).
    std::optional<SearchValues> values();
    void queue();
    void start();
    void start_goal();

    QLineEdit* query_edit() const { return query_; }
    QLineEdit* target_edit() const { return target_; }
    QLineEdit* max_mb_edit() const { return max_mb_; }
    QLineEdit* min_duration_edit() const { return min_duration_; }
    QLineEdit* contact_edit() const { return contact_; }
    QComboBox* profile_combo() const { return profile_; }
    QPushButton* start_button() const { return start_button_; }
    QPushButton* queue_button() const { return queue_button_; }
    QPushButton* goal_button() const { return goal_button_; }
    QPushButton* save_button() const { return save_button_; }
    QPushButton* close_button() const { return close_button_; }
    QPlainTextEdit* log_view() const { return log_; }
    SearchGoalDialog* goal_dialog() const;

private:
    void build();
    void retranslate();
    void open_goal_dialog(const SearchValues& values);
    void save_contact();

    SearchFeature& feature_;
    AppContext& ctx_;
    QLabel* labels_[6] = {};
    QLabel* contact_note_ = nullptr;
    QLineEdit* query_ = nullptr;
    QLineEdit* target_ = nullptr;
    QLineEdit* max_mb_ = nullptr;
    QLineEdit* min_duration_ = nullptr;
    QLineEdit* contact_ = nullptr;
    QComboBox* profile_ = nullptr;
    QPushButton* start_button_ = nullptr;
    QPushButton* queue_button_ = nullptr;
    QPushButton* goal_button_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    QPointer<SearchGoalDialog> goal_dialog_;
    // While the form is filled from a profile, its fields are not drafts.
    bool filling_ = false;
};

} // namespace vel
