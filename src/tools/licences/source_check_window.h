#pragma once
// The small progress window of the licence source check: how many pages
// are done, and a button that stops the check. Closing the window stops it
// too; the pages checked so far are still shown.

#include <QDialog>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace vel {

class AppContext;

class SourceCheckWindow : public QDialog {
    Q_OBJECT
public:
    SourceCheckWindow(AppContext& ctx, int total, QWidget* parent);

    void set_progress(int done);
    // Closes the window without asking the check to stop (it has ended).
    void finish();
    // Called once when the user cancels or closes the window.
    void set_stop_handler(std::function<void()> stop) { stop_ = std::move(stop); }

    QLabel* label() const { return label_; }
    QProgressBar* progress() const { return progress_; }
    QPushButton* cancel_button() const { return cancel_; }

private:
    void request_stop();

    AppContext& ctx_;
    QLabel* label_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancel_ = nullptr;
    std::function<void()> stop_;
    bool finished_ = false;
};

} // namespace vel
