#include "audio/ffplay_player.h"

#include "core/ffmpeg_tools.h"
#include "core/paths.h"

#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cmath>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace vel {

const char* const FFPLAY_NOT_FOUND_TEXT =
    "ffplay.exe wurde nicht gefunden. Die App öffnet keine Standard-App und keine DirectShow-Codecs, damit keine "
    "Codec-Symbole im Tray erscheinen.";

namespace {
// How long ffplay gets to end politely before it is killed. ffplay ends
// within milliseconds of the request; only a stuck one costs the full wait,
// and the next process is started only once the previous one is gone.
constexpr int TERMINATE_WAIT_MS = 1500;
// A killed process that has still not exited after this (stuck in the
// kernel) is not waited for any longer; it is reaped when it finally goes.
constexpr int KILL_WAIT_MS = 1000;

} // namespace

void FfplaySettings::set_volume(double value)
{
    double v = std::isnan(value) ? 0.0 : std::trunc(value);
    _volume = static_cast<int>(std::clamp(v, 0.0, 100.0));
    if (engine_.is_running() && !engine_.is_paused)
        engine_.restart_at_current_position();
}

double FfplayMedia::duration() const { return engine_.duration; }

double FfplayControls::currentPosition() const { return engine_.current_position(); }
void FfplayControls::set_currentPosition(double seconds) { engine_.seek(seconds); }
void FfplayControls::play() { engine_.play(); }
void FfplayControls::pause() { engine_.pause(); }
void FfplayControls::stop() { engine_.stop(); }

FfplayAudioPlayer::FfplayAudioPlayer() = default;

FfplayAudioPlayer::~FfplayAudioPlayer()
{
    _terminate_proc();
    // Killed processes the kernel has not released yet: reaped if they go
    // now, otherwise left behind rather than waited for again.
    for (const QPointer<QProcess>& proc : ending_) {
        if (!proc)
            continue;
        if (proc->state() == QProcess::NotRunning || proc->waitForFinished(0))
            delete proc.data();
    }
}

int FfplayAudioPlayer::ending_count() const
{
    return int(std::count_if(ending_.begin(), ending_.end(), [](const QPointer<QProcess>& p) {
        return p && p->state() != QProcess::NotRunning;
    }));
}

double FfplayAudioPlayer::monotonic_now()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::duration<double>>(now).count();
}

bool FfplayAudioPlayer::is_running() const
{
    if (!_proc)
        return false;
    if (_proc->state() == QProcess::NotRunning)
        return false;
    // Polls the child's exit without waiting, so the answer is current even
    // when no event loop has run since ffplay ended.
    return !_proc->waitForFinished(0) && _proc->state() != QProcess::NotRunning;
}

void FfplayAudioPlayer::open(const std::filesystem::path& path)
{
    stop();
    _path = path;
    _url = path_qs(path);
    duration = (std::isfinite(duration_hint) && duration_hint > 0) ? duration_hint : 0.0;
    is_open = true;
}

void FfplayAudioPlayer::close()
{
    stop();
    is_open = false;
    _path.clear();
    _url.clear();
}

void FfplayAudioPlayer::play()
{
    if (!is_open || is_running())
        return;
    _spawn(_base_position);
}

void FfplayAudioPlayer::pause()
{
    if (is_running()) {
        _base_position = current_position();
        _terminate_proc();
    }
    is_paused = true;
}

void FfplayAudioPlayer::stop()
{
    _terminate_proc();
    _base_position = 0.0;
    _started_at = 0.0;
    is_paused = false;
}

void FfplayAudioPlayer::seek(double seconds)
{
    const double position = _bounded_position(seconds);
    const bool was_running = is_running();
    _base_position = position;
    if (was_running)
        _spawn(position);
}

void FfplayAudioPlayer::restart_at_current_position()
{
    if (is_running())
        _spawn(current_position());
}

double FfplayAudioPlayer::current_position() const
{
    if (is_running()) {
        const double elapsed = std::max(0.0, monotonic_now() - _started_at);
        return _bounded_position(_base_position + elapsed);
    }
    if (_proc && duration > 0 && !is_paused)
        return duration;
    return _bounded_position(_base_position);
}

double FfplayAudioPlayer::_bounded_position(double seconds) const
{
    if (std::isnan(seconds))
        return 0.0;
    double value = std::max(0.0, seconds);
    if (duration > 0)
        return std::min(value, duration);
    // Without a duration there is no upper bound, but an infinite offset
    // cannot be handed to ffplay.
    return std::isfinite(value) ? value : 0.0;
}

QStringList FfplayAudioPlayer::ffplay_arguments(double start) const
{
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-nostats"),     QStringLiteral("-nodisp"),   QStringLiteral("-autoexit"),
                     QStringLiteral("-vn"),          QStringLiteral("-volume"),   QString::number(settings._volume)};
    if (start > 0.05)
        args << QStringLiteral("-ss") << QString::number(start, 'f', 3);
    // Always absolute: a relative name beginning with "-" or "proto:" would
    // otherwise be read by ffplay as an option or a protocol.
    std::filesystem::path file = _path;
    if (file.is_relative() && !paths().root.empty())
        file = paths().root / file;
    else if (file.is_relative()) {
        std::error_code ec;
        auto absolute = std::filesystem::absolute(file, ec);
        if (!ec)
            file = absolute;
    }
    args << path_qs(file);
    return args;
}

void FfplayAudioPlayer::set_program_finder(std::function<std::optional<std::filesystem::path>()> finder)
{
    finder_ = std::move(finder);
}

long long FfplayAudioPlayer::process_id() const { return is_running() ? static_cast<long long>(_proc->processId()) : 0; }

void FfplayAudioPlayer::_spawn(double position)
{
    const auto program = finder_ ? finder_() : find_ffplay();
    if (!program)
        throw AudioError(FFPLAY_NOT_FOUND_TEXT);
    if (!is_open)
        return;
    _terminate_proc();
    const double start = _bounded_position(position);

    auto proc = std::make_unique<QProcess>();
    proc->setProgram(path_qs(*program));
    proc->setArguments(ffplay_arguments(start));
    proc->setWorkingDirectory(path_qs(paths().root));
    proc->setStandardInputFile(QProcess::nullDevice());
    proc->setStandardOutputFile(QProcess::nullDevice());
    proc->setStandardErrorFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    proc->setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) {
        a->flags |= 0x08000000; // CREATE_NO_WINDOW
    });
#endif
#ifdef Q_OS_LINUX
    // ffplay ends with this program, even when it crashes or is killed:
    // nobody else would ever stop the sound.
    const pid_t parent = ::getpid();
    proc->setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(1);
    });
#endif
    proc->start();
    if (!proc->waitForStarted(-1))
        throw std::runtime_error(proc->errorString().toStdString());
    _proc = std::move(proc);
    _base_position = start;
    _started_at = monotonic_now();
    is_paused = false;
}

void FfplayAudioPlayer::_terminate_proc()
{
    if (!_proc)
        return;
    if (_proc->state() != QProcess::NotRunning) {
        _proc->terminate();
        if (!_proc->waitForFinished(TERMINATE_WAIT_MS)) {
            _proc->kill();
            if (!_proc->waitForFinished(KILL_WAIT_MS)) {
                // Deleting a QProcess whose child still runs would wait for
                // it again; let it go once the kernel has let go of it.
                QPointer<QProcess> proc(_proc.release());
                ending_.erase(std::remove_if(ending_.begin(), ending_.end(), [](const QPointer<QProcess>& p) { return !p; }),
                              ending_.end());
                ending_.push_back(proc);
                QObject::connect(proc, &QProcess::finished, proc, &QObject::deleteLater);
                return;
            }
        }
    }
    _proc.reset();
}

} // namespace vel
