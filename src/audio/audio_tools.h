#pragma once
// Small pieces around playback: the audio-dependency check with the FFmpeg
// installation in the background, the cleanup of the downloaded audio in the
// music cache, and the mini player windows.

#include "core/json.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vel {

class AppContext;
class PackageManager;
class BusyPopup;
class MiniPlayer;
class PlaybackControl;

struct CacheStats {
    long long files = 0;
    std::uintmax_t bytes = 0;
};

// The audio folders of the cache: tracks, previews, player_cache.
const std::vector<std::string>& cache_audio_folders();

// Files in and below the audio folders of `cache_dir` (links inside are not
// followed; a linked audio folder itself is counted).
CacheStats cache_cleanup_stats(const fs::path& cache_dir);

// Deletes each audio folder that is a real folder (not a link) strictly
// inside the resolved cache folder. Returns the first error text (and stops
// there), or an empty text when all went well.
std::string delete_cache_audio_folders(const fs::path& cache_dir);

// The last `count` characters (code points) of a text.
std::string text_tail(const std::string& text, std::size_t count);

class AudioTools : public QObject {
    Q_OBJECT
public:
    explicit AudioTools(AppContext& ctx);
    ~AudioTools() override;

    // True when ffplay is found now; otherwise asks whether to install FFmpeg
    // (answering false either way; `after_install` runs after a successful
    // installation that made ffplay findable).
    bool ensure_audio_dependency(std::function<void()> after_install);
    void check_audio_dependency();
    void install_audio_dependency(std::function<void()> after_install);

    CacheStats cache_cleanup_stats() const;
    void clean_music_cache();

    // The mini player follows `playback`.
    MiniPlayer* show_mini_player(PlaybackControl& playback);

    // The package managers (real by default; tests install a fake).
    void set_package_manager(std::unique_ptr<PackageManager> manager);
    PackageManager& package_manager() const;
    // Installer time-out (900 s; tests shorten it).
    void set_install_timeout_ms(int ms) { install_timeout_ms_ = ms; }
    // Number of installations whose result has not arrived yet.
    int installs_running() const { return installs_running_; }

    // The texts of the dependency dialogs on this system (they name the
    // package managers actually used here).
    QString ffplay_missing_text() const;
    QString installer_missing_text() const;

private:
    AppContext& ctx_;
    std::shared_ptr<PackageManager> manager_;
    int install_timeout_ms_ = 900 * 1000;
    int installs_running_ = 0;
};

} // namespace vel
