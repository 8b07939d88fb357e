/*
 * Builds a separate top-level window whose buttons call straight into the shared PlaybackControl,
 * each through the context's guarded(). The window holds no playback state: it reads the
 * now-playing text once when built and again on each now_playing_changed signal. It deletes itself
 * on close, which also drops its connections, so several can exist side by side.
 */
#include "audio/mini_player.h"

#include "app/app_context.h"
#include "audio/playback_control.h"
#include "widgets/look.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vel {

MiniPlayer::MiniPlayer(AppContext& ctx, PlaybackControl& playback)
    : QWidget(ctx.window(), Qt::Window | Qt::WindowStaysOnTopHint), ctx_(ctx), playback_(playback)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(ctx.qtext("mini_player"));
    resize(560, 150);
    apply_child_icon(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);
    now_playing_ = new QLabel(this);
    now_playing_->setFont(ui_font(10, true));
    now_playing_->setWordWrap(true);
    now_playing_->setMaximumWidth(520);
    now_playing_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(now_playing_);
    layout->addSpacing(10);

    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    struct Entry {
        const char* key;
        void (PlaybackControl::*op)();
    };
    const Entry entries[6] = {{"previous_track", &PlaybackControl::play_previous_track},
                              {"play", &PlaybackControl::play_selected},
                              {"middle_track", &PlaybackControl::play_middle_track},
                              {"pause", &PlaybackControl::pause_resume_audio},
                              {"next_track", &PlaybackControl::play_next_track},
                              {"stop", &PlaybackControl::stop_audio}};
    // Odd indexes get 5 pixels on both sides, which puts one even gap between all six buttons.
    // Slot 6 of buttons_ is left for the close button below.
    for (int i = 0; i < 6; ++i) {
        auto* b = new QPushButton(ctx.qtext(entries[i].key), this);
        const auto op = entries[i].op;
        const char* name = entries[i].key;
        // The lambda copies op and name because the entries array is gone when a click arrives;
        // the key itself is a string literal and stays valid.
        connect(b, &QPushButton::clicked, this, [this, op, name] { ctx_.guarded(name, [this, op] { (playback_.*op)(); }); });
        const bool spaced = i % 2 == 1; // second, fourth, sixth
        if (spaced)
            row->addSpacing(5);
        row->addWidget(b);
        if (spaced)
            row->addSpacing(5);
        buttons_[i] = b;
    }
    row->addStretch(1);
    layout->addLayout(row);
    layout->addSpacing(10);

    auto* bottom = new QHBoxLayout;
    topmost_ = new QCheckBox(ctx.qtext("mini_player_topmost"), this);
    // Checked before the signal is connected, otherwise the handler would call show() in the
    // middle of construction.
    topmost_->setChecked(true);
    connect(topmost_, &QCheckBox::toggled, this, [this](bool on) {
        setWindowFlag(Qt::WindowStaysOnTopHint, on);
        show(); // changing window flags hides a window
    });
    bottom->addWidget(topmost_);
    bottom->addStretch(1);
    buttons_[6] = new QPushButton(ctx.qtext("close"), this);
    connect(buttons_[6], &QPushButton::clicked, this, &QWidget::close);
    bottom->addWidget(buttons_[6]);
    layout->addLayout(bottom);
    layout->addStretch(1);

    connect(&playback_, &PlaybackControl::now_playing_changed, this, &MiniPlayer::sync_now_playing);
    // The signal reports changes only, so a window opened during a track needs this first read.
    sync_now_playing();
}

void MiniPlayer::sync_now_playing()
{
    const QString text = playback_.now_playing_text();
    // Equal text is not set again, which spares a needless relayout of the word-wrapped label.
    if (now_playing_->text() != text)
        now_playing_->setText(text);
}

} // namespace vel
