#pragma once
// The mini player: a small always-on-top window with the now-playing text of
// the main window and the transport buttons. Every call opens one more;
// closing one does not touch playback.

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;

namespace vel {

class MusicLibraryApp;

class MiniPlayer : public QWidget {
    Q_OBJECT
public:
    explicit MiniPlayer(MusicLibraryApp& app);

    QLabel* now_playing() const { return now_playing_; }
    QCheckBox* topmost() const { return topmost_; }
    // previous, play, middle, pause, next, stop, close
    QPushButton* button(int index) const { return buttons_[index]; }

    // Copies the main window's now-playing text (also done on a short timer,
    // so the text follows every track change).
    void sync_now_playing();

private:
    MusicLibraryApp& app_;
    QLabel* now_playing_ = nullptr;
    QCheckBox* topmost_ = nullptr;
    QPushButton* buttons_[7] = {};
    QTimer* sync_timer_ = nullptr;
};

} // namespace vel
