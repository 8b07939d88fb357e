/*
 * Locates ffplay or installs it through a package manager, measures and empties the audio folders
 * of the cache, and opens the mini player. The free functions do the file system work without any
 * dialogs; the class wraps them in questions, messages and a reload of the records. A feature that
 * needs ffplay enters through ensure_audio_dependency, which may ask the user and hand an
 * installation to ctx_.jobs(). The result handler of that job then updates the status line and can
 * resume the interrupted action through a callback.
 */
#include "audio/audio_tools.h"

#include "app/app_context.h"
#include "core/version.h"
#include "audio/mini_player.h"
#include "widgets/popups.h"
#include "core/app_log.h"
#include "core/ffmpeg_tools.h"
#include "core/messages.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/dialogs.h"
#include "platform/package_manager.h"

#include <thread>

namespace vel {

namespace {

QString app_title() { return QString::fromUtf8(APP_NAME); }

// Resolved path with links followed; empty when it cannot be resolved.
fs::path resolved(const fs::path& path)
{
    // canonical needs an existing path; with the error code a missing folder yields an empty path
    // instead of an exception.
    std::error_code ec;
    fs::path r = fs::canonical(path, ec);
    return ec ? fs::path() : r;
}

} // namespace

// Counting and deleting both walk this list, so the prompt and the deletion cover the same folder
// names. A name added here has its whole folder removed by a cleanup.
const std::vector<std::string>& cache_audio_folders()
{
    static const std::vector<std::string> folders{"tracks", "previews", "player_cache"};
    return folders;
}

CacheStats cache_cleanup_stats(const fs::path& cache_dir)
{
    CacheStats stats;
    for (const std::string& name : cache_audio_folders()) {
        const fs::path folder = cache_dir / name;
        std::error_code ec;
        if (!fs::is_directory(folder, ec))
            continue;
        // Links below the folder are counted as entries but never followed.
        for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            // Each entry has its own error code. Sharing ec would let one unreadable entry end the
            // walk, because the loop condition tests it.
            std::error_code type_ec;
            const fs::file_status status = it->symlink_status(type_ec);
            if (type_ec || fs::is_directory(status))
                continue;
            ++stats.files;
            // Bytes come from regular files only: a 3000 byte file beside a link gives files 2 and
            // bytes 3000.
            if (fs::is_regular_file(status)) {
                std::error_code size_ec;
                const auto size = it->file_size(size_ec);
                if (!size_ec)
                    stats.bytes += size;
            }
        }
    }
    return stats;
}

// Returns an empty string on success and also when the cache folder cannot be resolved. The first
// failure ends the loop, so folders earlier in the list are already gone and later ones are
// untouched.
std::string delete_cache_audio_folders(const fs::path& cache_dir)
{
    const fs::path cache = resolved(cache_dir);
    if (cache.empty())
        return {};
    for (const std::string& name : cache_audio_folders()) {
        std::error_code ec;
        // A link is never deleted through, wherever it points: into the cache
        // it could name the backups, outside it anything at all.
        if (!fs::is_directory(fs::symlink_status(cache / name, ec)))
            continue;
        const fs::path target = resolved(cache / name);
        if (target.empty() || target == cache || !path_inside(target, cache))
            continue;
        fs::remove_all(target, ec);
        if (ec)
            return ec.message() + ": " + path_to_utf8(target);
    }
    return {};
}

// Lengths are in characters rather than bytes, so the cut does not split a UTF-8 sequence. With
// "abcdef" and count 4 the length is 6, the start is 2 and the result is "cdef".
std::string text_tail(const std::string& text, std::size_t count)
{
    const std::size_t length = utf8_length(text);
    return length <= count ? text : utf8_substr(text, length - count);
}

AudioTools::AudioTools(AppContext& ctx) : QObject(nullptr), ctx_(ctx), manager_(std::make_shared<SystemPackageManager>())
{
}

AudioTools::~AudioTools() = default;

// Null brings back the system's package manager. A running installation holds its own shared
// pointer, so replacing the manager does not destroy the one it uses.
void AudioTools::set_package_manager(std::unique_ptr<PackageManager> manager)
{
    manager_ = manager ? std::shared_ptr<PackageManager>(std::move(manager)) : std::make_shared<SystemPackageManager>();
}

PackageManager& AudioTools::package_manager() const { return *manager_; }

QString AudioTools::ffplay_missing_text() const
{
    std::string text = ctx_.text("ffplay_missing");
#ifndef _WIN32
    // The replacement matches whole sentences of the message table. If their wording changes
    // there, these literals must change too, or the text keeps naming the Windows tools.
    text = replace_all(text, "Die App verwendet winget oder choco, falls verfügbar.",
                       "Die App verwendet apt-get, dnf, pacman oder zypper, falls verfügbar.");
    text = replace_all(text, "The app uses winget or choco when available.",
                       "The app uses apt-get, dnf, pacman or zypper when available.");
#endif
    return qs(text);
}

QString AudioTools::installer_missing_text() const
{
    std::string text = ctx_.text("installer_missing");
#ifndef _WIN32
    text = replace_all(text, "Weder winget noch choco wurde gefunden.",
                       "Weder apt-get noch dnf, pacman oder zypper wurde gefunden.");
    text = replace_all(text, "Neither winget nor choco was found.", "None of apt-get, dnf, pacman or zypper was found.");
#endif
    return qs(text);
}

// True means ffplay is there and the caller goes on itself; after_install is then not called.
// False means the caller stops now, whether the user declined or an installation was started, and
// after_install may continue the action later.
bool AudioTools::ensure_audio_dependency(std::function<void()> after_install)
{
    if (find_ffplay())
        return true;
    if (!ctx_.dialogs().ask_yes_no(ctx_.window(), ctx_.qtext("ffplay_missing_title"), ffplay_missing_text()))
        return false;
    install_audio_dependency(std::move(after_install));
    return false;
}

void AudioTools::check_audio_dependency()
{
    if (find_ffplay()) {
        ctx_.dialogs().info(ctx_.window(), app_title(), ctx_.qtext("ffmpeg_installed"));
        return;
    }
    ensure_audio_dependency({});
}

void AudioTools::install_audio_dependency(std::function<void()> after_install)
{
    const auto command = manager_->ffmpeg_install_command();
    if (!command) {
        ctx_.dialogs().error(ctx_.window(), app_title(), installer_missing_text());
        return;
    }
    // The popup can be gone before the installation ends; the QPointer then reads null and the
    // handler skips closing it.
    QPointer<BusyPopup> popup = show_progress_popup(ctx_.window(), ctx_.qtext("ffmpeg_installing"));
    ctx_.set_status(ctx_.qtext("ffmpeg_installing"));
    append_app_log("FFmpeg-Installation: " + ss(command->program) + " " + ss(command->arguments.join(QLatin1Char(' '))));
    ++installs_running_;

    // Root, manager, timeout and command are copied into the job, so its work touches neither this
    // object nor the context.
    const fs::path root = paths().root;
    std::shared_ptr<PackageManager> manager = manager_;
    const int timeout = install_timeout_ms_;
    ctx_.jobs().run(
        this,
        [manager, command = *command, root, timeout](const CancelToken&) {
            InstallResult result;
            // An exception becomes a failed result, so the handler still runs its failure branch
            // and shows the message.
            try {
                result = manager->run(command, root, timeout);
            } catch (const std::exception& e) {
                result = {false, e.what()};
            } catch (...) {
                result = {false, "unknown error"};
            }
            return result;
        },
        [this, popup, after_install = std::move(after_install)](InstallResult result) {
            --installs_running_;
            if (popup)
                popup->close();
            if (result.ok) {
                ctx_.set_status(ctx_.qtext("ffmpeg_installed"));
                ctx_.dialogs().info(ctx_.window(), app_title(), ctx_.qtext("ffmpeg_installed"));
                // The search path of this process is not refreshed, so
                // ffplay may still be missing: then no retry.
                if (find_ffplay() && after_install)
                    after_install();
                return;
            }
            // The end of the output is kept, shorter for the status line than for the dialog.
            ctx_.set_status(ctx_.qtext("ffmpeg_install_failed", {{"error", text_tail(result.output, 1200)}}));
            ctx_.dialogs().error(ctx_.window(), app_title(),
                                 ctx_.qtext("ffmpeg_install_failed", {{"error", text_tail(result.output, 3000)}}));
        });
}

CacheStats AudioTools::cache_cleanup_stats() const { return vel::cache_cleanup_stats(paths().cache_dir); }

void AudioTools::clean_music_cache()
{
    const QString title = ctx_.qtext("cache_cleanup_title");
    const CacheStats stats = cache_cleanup_stats();
    // Tests the file count, not the bytes, so a cache of empty files is still offered for
    // cleaning.
    if (stats.files == 0) {
        ctx_.dialogs().info(ctx_.window(), title, ctx_.qtext("cache_cleanup_empty"));
        return;
    }
    // Converted to double before dividing, so fractions survive: 1572864 bytes give 1.5.
    const double mb = double(stats.bytes) / 1024.0 / 1024.0;
    const QString prompt = ctx_.qtext(
        "cache_cleanup_prompt", {{"path", path_to_utf8(paths().cache_dir)}, {"files", stats.files}, {"mb", mb}});
    if (!ctx_.dialogs().ask_yes_no(ctx_.window(), title, prompt))
        return;
    const std::string error = delete_cache_audio_folders(paths().cache_dir);
    if (!error.empty()) {
        ctx_.dialogs().error(ctx_.window(), title, qs(error));
        return;
    }
    ctx_.run_operation("load_records");
    // The figures are those counted before the prompt. The text is set after the reload because
    // replacing the records writes the "loaded" status, which would cover it.
    const QString done = ctx_.qtext("cache_cleanup_done", {{"files", stats.files}, {"mb", mb}});
    ctx_.set_status(done);
    ctx_.dialogs().info(ctx_.window(), title, done);
}

MiniPlayer* AudioTools::show_mini_player(PlaybackControl& playback)
{
    auto* mini = new MiniPlayer(ctx_, playback);
    mini->show();
    return mini;
}

} // namespace vel
