/*
 * Shows small windows with a moving bar while the program is busy. One of the two creating
 * functions reveals its popup after a delay, the other at once, running the event loop for a
 * moment until the window is on screen. The bar has its own timer that counts steps, and painting
 * derives the block's place from that count. Both timers need the event loop, so while a caller
 * blocks the thread the bar stands still and a delayed popup stays hidden.
 */
#include "widgets/popups.h"

#include "core/version.h"
#include "widgets/look.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace vel {

namespace {
constexpr int BAR_INTERVAL_MS = 12;
constexpr int BAR_HEIGHT = 16;
constexpr int BLOCK_FRACTION = 5; // the moving block is a fifth of the bar
constexpr int EXPOSE_WAIT_MS = 150;
} // namespace

// The timer starts here, not when the bar is shown, so in a popup revealed late the block is
// already under way.
BusyBar::BusyBar(int length, QWidget* parent) : QWidget(parent), timer_(new QTimer(this))
{
    setFixedSize(length, BAR_HEIGHT);
    timer_->setInterval(BAR_INTERVAL_MS);
    connect(timer_, &QTimer::timeout, this, [this] {
        ++step_;
        update();
    });
    timer_->start();
}

int BusyBar::interval_ms() const { return timer_->interval(); }

void BusyBar::paintEvent(QPaintEvent*)
{
    ++paints_;
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    // The block travels to the right end and back.
    const int block = std::max(8, width() / BLOCK_FRACTION);
    // At width 220 the block is 44 and travel 174, so x runs from 1 to 175, where the block ends
    // just inside the frame, and a full cycle takes 348 steps. The lower limit of 1 keeps the
    // modulo below from dividing by zero on a very narrow bar.
    const int travel = std::max(1, width() - block - 2);
    const int phase = step_ % (2 * travel);
    const int x = 1 + (phase < travel ? phase : 2 * travel - phase);
    p.fillRect(QRect(x, 1, block, height() - 2), palette().color(QPalette::Highlight));
}

BusyPopup::BusyPopup(QWidget* main_window, const QString& message, bool with_detail)
    : QWidget(main_window, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromUtf8(APP_NAME));
    apply_child_icon(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 16, 22, 16);
    layout->setSpacing(0);
    message_ = new QLabel(message, this);
    message_->setFont(ui_font(11, true));
    layout->addWidget(message_);
    if (with_detail) {
        message_->setWordWrap(true);
        message_->setMaximumWidth(420);
        detail_ = new QLabel(this);
        detail_->setWordWrap(true);
        detail_->setMaximumWidth(420);
        detail_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        layout->addSpacing(6);
        layout->addWidget(detail_);
    }
    layout->addSpacing(10);
    bar_ = new BusyBar(with_detail ? 260 : 220, this);
    layout->addWidget(bar_, 0, Qt::AlignLeft);
    layout->addStretch(1);
    const QSize size = with_detail ? QSize(460, 146) : QSize(280, 96);
    setFixedSize(size);
    if (main_window)
        move(popup_position(main_window->geometry(), size.width(), with_detail ? 150 : 120));
}

void BusyPopup::set_message(const QString& text) { message_->setText(text); }
void BusyPopup::set_detail(const QString& text)
{
    // Without with_detail there is no such label and the text is dropped.
    if (detail_)
        detail_->setText(text);
}
QString BusyPopup::message() const { return message_->text(); }
QString BusyPopup::detail() const { return detail_ ? detail_->text() : QString(); }

QPoint popup_position(const QRect& main, int popup_width, int popup_height)
{
    // Plain division rounds towards zero; this rounds down, so -59 over 2 gives -30.
    auto floor_div = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    return {main.x() + std::max(40, floor_div(main.width() - popup_width, 2)),
            main.y() + std::max(40, floor_div(main.height() - popup_height, 2))};
}

void BusyPopup::reveal()
{
    show();
    raise();
    // A window is drawn only once the display has mapped it; until then a
    // repaint draws nothing anyone sees.
    QElapsedTimer waited;
    waited.start();
    // The time limit keeps a window that is never exposed from holding the caller. Other timers
    // and queued slots can run in here, though user input waits.
    while (windowHandle() && !windowHandle()->isExposed() && waited.elapsed() < EXPOSE_WAIT_MS)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    repaint();
}

void BusyPopup::reveal_after(int delay_ms)
{
    // A popup closed before is deleted, and its timer with it.
    QTimer::singleShot(delay_ms, this, [this] { reveal(); });
}

BusyPopup* show_loading_popup(QWidget* main_window, const QString& loading_text)
{
    auto* popup = new BusyPopup(main_window, loading_text, false);
    popup->reveal_after(LOADING_POPUP_DELAY_MS);
    return popup;
}

BusyPopup* show_progress_popup(QWidget* main_window, const QString& text)
{
    auto* popup = new BusyPopup(main_window, text, true);
    popup->reveal();
    return popup;
}

} // namespace vel
