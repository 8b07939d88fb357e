/*
 * Turns pointer events on a widget into a small label that follows the pointer. attach_tooltip
 * makes the ToolTip a child of the widget and the event filter a child of the ToolTip, so all
 * three end together. On enter and on motion the filter asks the getter for the text and passes it
 * to show, which moves the current label if the text is the same and otherwise replaces it.
 * Leaving or hiding the widget ends in hide.
 */
#include "widgets/tooltip.h"

#include <QAbstractScrollArea>
#include <QEnterEvent>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPoint>
#include <QWidget>

namespace vel {

namespace {
constexpr int TIP_OFFSET = 14;

// Watches one widget (and the viewport of a scroll area) for the pointer.
class TooltipWatcher : public QObject {
public:
    TooltipWatcher(ToolTip* tip, std::function<QString()> getter, QObject* parent)
        : QObject(parent), tip_(tip), getter_(std::move(getter))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Enter:
            tip_->show(getter_(), static_cast<QEnterEvent*>(event)->globalPosition().toPoint());
            break;
        case QEvent::MouseMove:
            tip_->show(getter_(), static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
            break;
        case QEvent::Leave:
        case QEvent::Hide: // a hidden widget gets no leave event
            tip_->hide();
            break;
        default:
            break;
        }
        // The base filter returns false, so the widget still gets the event.
        return QObject::eventFilter(watched, event);
    }

private:
    ToolTip* tip_;
    std::function<QString()> getter_;
};
} // namespace

ToolTip::ToolTip(QWidget* widget) : QObject(widget), widget_(widget) {}

ToolTip::~ToolTip()
{
    // The label's parent is the owner's window, not this object, so it must be deleted here; if
    // that window took it along first, the QPointer is null and the delete does nothing.
    delete window_.data();
}

void ToolTip::show(const QString& text, const QPoint& global_pos)
{
    show(text, global_pos.x(), global_pos.y());
}

void ToolTip::show(const QString& raw_text, int x, int y)
{
    const QString text = raw_text.trimmed();
    if (text.isEmpty()) {
        hide();
        return;
    }
    const QPoint where(x + TIP_OFFSET, y + TIP_OFFSET);
    if (window_ && text == text_) {
        window_->move(where);
        return;
    }
    hide();
    // Parented to the owning widget's window so it goes away with it; the
    // ToolTip flag makes it a borderless top-level that takes no focus.
    QWidget* owner = widget_ ? widget_->window() : nullptr;
    auto* label = new QLabel(owner, Qt::ToolTip | Qt::FramelessWindowHint);
    label->setAttribute(Qt::WA_ShowWithoutActivating);
    // Otherwise a label under the pointer could take the mouse events, and the widget would get a
    // Leave that hides it again.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setObjectName(QStringLiteral("velmora_tooltip"));
    // Texts come from catalog data too: never interpret them as markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setStyleSheet(QStringLiteral("QLabel#velmora_tooltip { background: #ffffe1; color: #000000; "
                                        "border: 1px solid #000000; padding: 3px 6px; }"));
    label->setText(text);
    label->adjustSize();
    label->move(where);
    label->show();
    window_ = label;
    text_ = text;
}

void ToolTip::hide()
{
    if (window_) {
        QLabel* window = window_.data();
        window_.clear();
        window->hide();
        window->deleteLater();
    }
    text_.clear();
}

ToolTip* attach_tooltip(QWidget* widget, std::function<QString()> text_getter)
{
    auto* tip = new ToolTip(widget);
    auto* watcher = new TooltipWatcher(tip, std::move(text_getter), tip);
    widget->setMouseTracking(true);
    widget->installEventFilter(watcher);
    // Mouse events of a scroll area arrive at its viewport, so the one filter watches both.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) {
        area->viewport()->setMouseTracking(true);
        area->viewport()->installEventFilter(watcher);
    }
    return tip;
}

ToolTip* attach_tooltip(QWidget* widget, const QString& text)
{
    return attach_tooltip(widget, [text] { return text; });
}

} // namespace vel
