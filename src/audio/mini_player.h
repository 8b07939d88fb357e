#pragma once
// The mini player: a small always-on-top window with the now-playing text
// and the transport buttons. Every call opens one more;
// closing one does not touch playback.

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace vel {

class AppContext;
class PlaybackControl;

class MiniPlayer : public QWidget {
    Q_OBJECT
public:
    MiniPlayer(AppContext& ctx, PlaybackControl& playback);

    QLabel* now_playing() const { return now_playing_; }
    QCheckBox* topmost() const { return topmost_; }
    // previous, play, middle, pause, next, stop, close
    QPushButton* button(int index) const { return buttons_[index]; }

    // Shows the player's now-playing text (it follows every track change).
    void sync_now_playing();

private:
    AppContext& ctx_;
    PlaybackControl& playback_;
    QLabel* now_playing_ = nullptr;
    QCheckBox* topmost_ = nullptr;
    QPushButton* buttons_[7] = {};
};

} // namespace vel
