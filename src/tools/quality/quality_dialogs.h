#pragma once
// The quality-profile dialog (one of five fixed profiles; several may be
// open) and the modal quality-rules dialog (green and yellow thresholds).
// Both store their setting at once and make the table follow.

#include <QDialog>

#include <string>
#include <vector>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace vel {

class AppContext;
class TrackTable;

class QualityProfileDialog : public QDialog {
    Q_OBJECT
public:
    QualityProfileDialog(AppContext& ctx, TrackTable& table, QWidget* parent);

    // The profile key chosen in the dialog (not yet saved).
    std::string chosen_key() const;
    QRadioButton* radio(const std::string& key) const;
    QLabel* summary() const { return summary_; }
    QPushButton* ok_button() const { return ok_; }
    QPushButton* close_button() const { return close_; }

    // OK: the chosen profile becomes the current one, is saved, and the
    // table is filtered, sorted and filled again.
    void accept_choice();

private:
    AppContext& ctx_;
    TrackTable& table_;
    QButtonGroup* group_ = nullptr;
    std::vector<QRadioButton*> radios_; // in profile order
    QLabel* summary_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* close_ = nullptr;
};

class QualityRulesWindow : public QDialog {
    Q_OBJECT
public:
    QualityRulesWindow(AppContext& ctx, TrackTable& table, QWidget* parent);

    QLineEdit* green_entry() const { return green_; }
    QLineEdit* yellow_entry() const { return yellow_; }
    QPushButton* ok_button() const { return ok_; }
    QPushButton* close_button() const { return close_; }

    // Reads, limits and stores both thresholds and closes; an entry that is
    // no number shows an error and keeps the dialog open (false).
    bool save();

private:
    AppContext& ctx_;
    TrackTable& table_;
    QLineEdit* green_ = nullptr;
    QLineEdit* yellow_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* close_ = nullptr;
};

} // namespace vel
