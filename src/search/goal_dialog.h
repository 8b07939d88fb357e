#pragma once
// The three limits of a goal search: new tracks, growth of the data folder
// in percent, and minutes. Modal over the main window; its fields are
// stored as they are typed, and OK stores them and gives the result.

#include <QDialog>

#include <optional>

class QLineEdit;
class QPushButton;

namespace vel {

class AppContext;

struct GoalDialogResult {
    long long new_tracks = 10;
    double growth_percent = 25;
    double max_minutes = 20;
};

class SearchGoalDialog : public QDialog {
    Q_OBJECT
public:
    SearchGoalDialog(AppContext& ctx, QWidget* parent);

    void ok();
    void save_draft();
    void cancel();
    const std::optional<GoalDialogResult>& result() const { return result_; }

    QLineEdit* new_edit() const { return new_; }
    QLineEdit* growth_edit() const { return growth_; }
    QLineEdit* minutes_edit() const { return minutes_; }
    QPushButton* ok_button() const { return ok_button_; }
    QPushButton* close_button() const { return close_button_; }

private:
    // Reads the three fields; nothing when one is not a number.
    std::optional<GoalDialogResult> read() const;
    void keyPressEvent(QKeyEvent* event) override;

    AppContext& ctx_;
    QLineEdit* new_ = nullptr;
    QLineEdit* growth_ = nullptr;
    QLineEdit* minutes_ = nullptr;
    QPushButton* ok_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
    std::optional<GoalDialogResult> result_;
};

// Where the dialog goes over a main window of `parent_area`.
QPoint goal_dialog_position(const QRect& parent_area);

} // namespace vel
