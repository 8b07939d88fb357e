#pragma once
// The player engine: whole files played by FFmpeg's ffplay as a child process
// without a window. ffplay cannot be steered once it runs, so every pause,
// seek and volume change ends the process and, where playback goes on, starts
// a new one with a start offset. The position is estimated from a monotonic
// clock. The facade objects mirror a scriptable media player so the playback
// control needs only URL, controls, currentMedia and settings.
// A process is asked to end and given 1.5 s before it is killed; the next
// one starts only after that, so at most one ffplay runs at any time.

#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QPointer>

class QProcess;

namespace vel {

class AudioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text raised when ffplay cannot be found (German only, on purpose).
extern const char* const FFPLAY_NOT_FOUND_TEXT;

class FfplayAudioPlayer;

class FfplaySettings {
public:
    explicit FfplaySettings(FfplayAudioPlayer& engine) : engine_(engine) {}
    int volume() const { return _volume; }
    // Fraction dropped, limited to 0..100; a running, unpaused track restarts
    // at its position with the new volume.
    void set_volume(double value);

private:
    friend class FfplayAudioPlayer;
    FfplayAudioPlayer& engine_;
    int _volume = 80;
};

class FfplayMedia {
public:
    explicit FfplayMedia(FfplayAudioPlayer& engine) : engine_(engine) {}
    double duration() const;

private:
    FfplayAudioPlayer& engine_;
};

class FfplayControls {
public:
    explicit FfplayControls(FfplayAudioPlayer& engine) : engine_(engine) {}
    double currentPosition() const;
    void set_currentPosition(double seconds);
    void play();
    void pause();
    void stop();

private:
    FfplayAudioPlayer& engine_;
};

class FfplayAudioPlayer {
public:
    FfplayAudioPlayer();
    ~FfplayAudioPlayer();
    FfplayAudioPlayer(const FfplayAudioPlayer&) = delete;
    FfplayAudioPlayer& operator=(const FfplayAudioPlayer&) = delete;

    FfplayControls controls{*this};
    FfplayMedia currentMedia{*this};
    FfplaySettings settings{*this};

    bool is_open = false;
    bool is_paused = false;
    double duration_hint = 0.0;
    double duration = 0.0;

    QString URL() const { return _url; }
    void set_URL(const QString& path) { open(std::filesystem::path(path.toStdU16String())); }

    bool is_running() const;

    void open(const std::filesystem::path& path);
    void close();
    void play();
    void pause();
    void stop();
    void seek(double seconds);
    void restart_at_current_position();
    double current_position() const;
    double _bounded_position(double seconds) const;

    // The argument vector (without the program) for a start at `start`.
    QStringList ffplay_arguments(double start) const;

    // Test and diagnosis hooks: which program is started (empty: find_ffplay),
    // and the process id of the running child (0 when none).
    void set_program_finder(std::function<std::optional<std::filesystem::path>()> finder);
    long long process_id() const;
    double base_position() const { return _base_position; }
    // Killed processes that have not exited yet (stuck in the kernel).
    int ending_count() const;

private:
    void _spawn(double position);
    void _terminate_proc();
    static double monotonic_now();

    QString _url;
    std::filesystem::path _path;
    std::unique_ptr<QProcess> _proc;
    double _base_position = 0.0;
    double _started_at = 0.0;
    std::function<std::optional<std::filesystem::path>()> finder_;
    std::vector<QPointer<QProcess>> ending_;
};

} // namespace vel
