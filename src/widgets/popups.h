#pragma once
// The two busy popups: the loading popup shown while a track starts, and the
// progress popup whose message and detail lines long operations update. Both
// are small windows tied to the main window that do not block other input;
// the caller closes them (they delete themselves on close).

#include <QString>
#include <QWidget>

class QLabel;
class QTimer;

namespace vel {


// An indeterminate bar whose block moves one step every 12 ms.
class BusyBar : public QWidget {
    Q_OBJECT
public:
    explicit BusyBar(int length, QWidget* parent = nullptr);
    int step() const { return step_; }
    int interval_ms() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* timer_ = nullptr;
    int step_ = 0;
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
