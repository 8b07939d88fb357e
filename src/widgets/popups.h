#pragma once
// The two busy popups: the loading popup shown while a track starts, and the
// progress popup whose message and detail lines long operations update. Both
// are small windows tied to the main window that do not block other input;
// the caller closes them (they delete themselves on close). The loading
// popup appears only for work that lasts: a start that is over within
// LOADING_POPUP_DELAY_MS never flashes a window on the screen.

#include <QString>
#include <QWidget>

class QLabel;
class QTimer;

namespace vel {

inline constexpr int LOADING_POPUP_DELAY_MS = 300;

// An indeterminate bar whose block moves one step every 12 ms.
class BusyBar : public QWidget {
    Q_OBJECT
public:
    explicit BusyBar(int length, QWidget* parent = nullptr);
    int step() const { return step_; }
    int interval_ms() const;
    // How often the bar was drawn.
    int paints() const { return paints_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* timer_ = nullptr;
    int step_ = 0;
    int paints_ = 0;
};

class BusyPopup : public QWidget {
    Q_OBJECT
public:
    BusyPopup(QWidget* main_window, const QString& message, bool with_detail);

    // message_var and detail_var of the callers.
    void set_message(const QString& text);
    void set_detail(const QString& text);
    QString message() const;
    QString detail() const;
    BusyBar* bar() const { return bar_; }

    // Shows the popup above the main window and waits (briefly, without
    // taking user input) until it is on the screen and drawn, so that it is
    // seen even when the caller goes on with blocking work.
    void reveal();
    // Reveals the popup after `delay_ms` unless it was closed before.
    void reveal_after(int delay_ms);

private:
    QLabel* message_ = nullptr;
    QLabel* detail_ = nullptr;
    BusyBar* bar_ = nullptr;
};

// x = left + max(40, (width - w) div 2), y = top + max(40, (height - h) div 2)
// over the main window's area on screen.
QPoint popup_position(const QRect& main_window, int popup_width, int popup_height);

BusyPopup* show_loading_popup(QWidget* main_window, const QString& loading_text);
BusyPopup* show_progress_popup(QWidget* main_window, const QString& text);

} // namespace vel
