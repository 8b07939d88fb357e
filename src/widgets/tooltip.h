#pragma once
// Our own tooltip: a small borderless window that follows the pointer. Unlike
// QWidget::setToolTip its text is asked for on every pointer motion, so it
// follows the current state (language, working folder, the cell under the
// pointer).

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QPoint;
class QWidget;

namespace vel {

class ToolTip : public QObject {
    Q_OBJECT
public:
    // The tooltip belongs to `widget` (a QObject child of it).
    explicit ToolTip(QWidget* widget);
    ~ToolTip() override;

    // Shows `text` (trimmed) at the screen position (x + 14, y + 14). An empty
    // text hides the tooltip; the same text again only moves the window.
    void show(const QString& text, int x, int y);
    void show(const QString& text, const QPoint& global_pos);
    // Destroys the tooltip window and forgets the text.
    void hide();

    QWidget* widget() const { return widget_; }
    // The text shown now; empty while hidden.
    QString text() const { return text_; }
    // The tooltip window (nullptr while hidden).
    QLabel* window() const { return window_; }

private:
    QPointer<QWidget> widget_;
    QPointer<QLabel> window_;
    QString text_;
};

// Creates a ToolTip for `widget` and shows it on pointer enter and motion
// (the text taken from `text_getter` at that moment), hiding it on leave.
// Existing event handling of the widget is left alone.
ToolTip* attach_tooltip(QWidget* widget, std::function<QString()> text_getter);
ToolTip* attach_tooltip(QWidget* widget, const QString& text);

} // namespace vel
