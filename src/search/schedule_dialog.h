#pragma once
// The schedule dialog: on or off, the start time, and the values of the
// daily goal search. OK stores them (refusing a time that is no clock time)
// and arms or cancels the schedule.

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace vel {

class AppContext;
class SearchScheduler;

class ScheduleDialog : public QDialog {
    Q_OBJECT
public:
    ScheduleDialog(AppContext& ctx, SearchScheduler& scheduler, QWidget* parent);

    // Stores and closes; a value that does not read is said and nothing is
    // stored. False when the dialog stays.
    bool ok();

    QCheckBox* enabled_box() const { return enabled_; }
    QLineEdit* time_edit() const { return time_; }
    QComboBox* profile_combo() const { return profile_; }
    QLineEdit* query_edit() const { return query_; }
    QLineEdit* new_edit() const { return new_; }
    QLineEdit* max_mb_edit() const { return max_mb_; }
    QLineEdit* min_duration_edit() const { return min_duration_; }
    QLineEdit* growth_edit() const { return growth_; }
    QLineEdit* minutes_edit() const { return minutes_; }
    QPushButton* ok_button() const { return ok_button_; }
    QPushButton* close_button() const { return close_button_; }

private:
    AppContext& ctx_;
    SearchScheduler& scheduler_;
    QCheckBox* enabled_ = nullptr;
    QLineEdit* time_ = nullptr;
    QComboBox* profile_ = nullptr;
    QLineEdit* query_ = nullptr;
    QLineEdit* new_ = nullptr;
    QLineEdit* max_mb_ = nullptr;
    QLineEdit* min_duration_ = nullptr;
    QLineEdit* growth_ = nullptr;
    QLineEdit* minutes_ = nullptr;
    QPushButton* ok_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
};

} // namespace vel
