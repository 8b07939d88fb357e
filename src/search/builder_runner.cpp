#include "search/builder_runner.h"

#include "core/app_log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/snapshots.h"
#include "core/text.h"
#include "core/version.h"
#include "platform/dialogs.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif
#include <unistd.h>

namespace vel {

namespace {

#ifdef Q_OS_WIN
constexpr const char* GENERATOR_BINARY = "velmora-catalog.exe";
constexpr const char* INTERPRETERS[] = {"python.exe", "py.exe"};
constexpr const char* NO_INTERPRETER = "python.exe wurde nicht gefunden.";
#else
constexpr const char* GENERATOR_BINARY = "velmora-catalog";
constexpr const char* INTERPRETERS[] = {"python3", "python"};
constexpr const char* NO_INTERPRETER = "python3 wurde nicht gefunden.";
#endif

const std::vector<std::string> REBUILD_ARGS = {"--reuse-json", "--verbose"};

// Signals go to the whole group: the generator and whatever it started.
void signal_group(long long pgid, int signal)
{
#ifndef Q_OS_WIN
    if (pgid > 1)
        ::kill(static_cast<pid_t>(-pgid), signal);
#endif
}

bool group_alive(long long pgid)
{
#ifndef Q_OS_WIN
    return pgid > 1 && ::kill(static_cast<pid_t>(-pgid), 0) == 0;
#else
    return false;
#endif
}

void prepare_child(QProcess& process)
{
    process.setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_LINUX
    // Its own session and group, so a time limit can end everything it
    // started; and a crash of this program stops it cleanly (SIGTERM lets
    // it finish the merge in progress).
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(1);
    });
#endif
}

} // namespace

GeneratorLookup find_generator_command()
{
    GeneratorLookup lookup;
    const fs::path script = paths().generator_script;
    std::error_code ec;
    // A script the working folder brings is the user's choice; otherwise the
    // script would only hand over to the binary beside this program.
    const bool own_script = script == paths().root / "build_music_library.py" && fs::is_regular_file(script, ec);
    if (!own_script) {
        const QFileInfo binary(path_qs(app_dir() / GENERATOR_BINARY));
        if (binary.isFile() && binary.isExecutable()) {
            lookup.command = GeneratorCommand{binary.absoluteFilePath(), {}};
            return lookup;
        }
    }
    if (!fs::is_regular_file(script, ec)) {
        lookup.error = "Generator nicht gefunden:\n" + path_to_utf8(script);
        return lookup;
    }
    for (const char* name : INTERPRETERS) {
        const QString interpreter = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!interpreter.isEmpty()) {
            lookup.command = GeneratorCommand{interpreter, {path_qs(script)}};
            return lookup;
        }
    }
    lookup.error = NO_INTERPRETER;
    return lookup;
}

struct BuilderRunner::Run {
    Pending pending;
    QPointer<QProcess> process;
    BuilderOutputLines lines;
    bool time_limited = false;
    // Time-limited runs show their output when they end.
    std::vector<std::string> collected;
    bool timed_out = false;
    bool killed = false;
    bool exited = false;
    bool failed_to_start = false;
    int exit_code = -1;
    QProcess::ExitStatus exit_status = QProcess::NormalExit;
    long long pgid = 0;
    CatalogStamp stamp;
    QTimer limit;
    QTimer grace;
};

BuilderRunner::BuilderRunner(AppContext& ctx) : QObject(&ctx), ctx_(ctx)
{
    setObjectName(QStringLiteral("builder_runner"));
    blink_.setSingleShot(true);
    connect(&blink_, &QTimer::timeout, this, [this] { blink_builder_status(); });
    connect(&ctx_, &AppContext::closing, this, [this] { shut_down(); });
    // The context goes without closing first (tests, an aborted start): the
    // same end, and no event loop is left for the rebuild after it.
    connect(&ctx_, &AppContext::builder_shutdown, this, [this] {
        shut_down();
        if (rebuild_after_close_ && !detached_done_)
            start_detached_rebuild();
    });
}

BuilderRunner::~BuilderRunner()
{
    // The context said its end before (builder_shutdown); a child still
    // here has no one left to report to.
    if (current_ && current_->process) {
        current_->process->disconnect(this);
        signal_group(current_->pgid, SIGKILL);
    }
}

long long BuilderRunner::child_pid() const
{
    return current_ && current_->process ? static_cast<long long>(current_->process->processId()) : 0;
}

// ---- requests ----

void BuilderRunner::submit(AppContext::BuilderRequest request)
{
    Pending pending;
    pending.rebuild = !request.args_at_start && request.timeout_seconds <= 0 && is_rebuild_args(request.args);
    if (request.on_log)
        pending.logs.push_back(request.on_log);
    if (request.on_done)
        pending.dones.push_back(request.on_done);
    pending.request = std::move(request);

    if (closed_) {
        if (pending.rebuild)
            want_rebuild_after_close();
        answer(pending, false);
        return;
    }
    // A generator that cannot run is said at once, before anything waits.
    const GeneratorLookup lookup = find_generator_command();
    if (!lookup.command) {
        ctx_.dialogs().error(ctx_.window(), qs(APP_NAME), qs(lookup.error));
        answer(pending, false);
        return;
    }
    if (pending.rebuild) {
        // One waiting rebuild regenerates everything every waiting caller
        // asked for: any number of requests give at most one more run.
        for (Pending& waiting : queue_) {
            if (!waiting.rebuild)
                continue;
            for (auto& log : pending.logs)
                waiting.logs.push_back(std::move(log));
            for (auto& done : pending.dones)
                waiting.dones.push_back(std::move(done));
            return;
        }
    }
    queue_.push_back(std::move(pending));
    schedule_next();
}

void BuilderRunner::answer(Pending& pending, bool ok)
{
    auto dones = std::move(pending.dones);
    pending.dones.clear();
    for (auto& done : dones) {
        if (done)
            ctx_.guarded("run_builder", [&] { done(ok); });
    }
}

void BuilderRunner::schedule_next()
{
    if (start_scheduled_ || current_ || queue_.empty() || closed_)
        return;
    // Started from the event loop, never from inside a caller (a rebuild
    // asked for while the context goes away never starts).
    start_scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        start_scheduled_ = false;
        start_next();
    });
}

void BuilderRunner::start_next()
{
    if (current_ || closed_ || queue_.empty())
        return;
    Pending pending = std::move(queue_.front());
    queue_.pop_front();
    start_run(std::move(pending));
}

std::vector<std::string> BuilderRunner::contact_args() const
{
    const std::string contact = trim(setting_text(ctx_.settings(), "generator_contact", setting_defaults::generator_contact));
    if (contact.empty())
        return {};
    return {"--contact", contact};
}

BuilderRunner::CatalogStamp BuilderRunner::catalog_stamp()
{
    CatalogStamp stamp;
    struct stat info {};
    if (::stat(paths().catalog.c_str(), &info) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = static_cast<unsigned long long>(info.st_dev);
    stamp.inode = static_cast<unsigned long long>(info.st_ino);
    stamp.size = static_cast<unsigned long long>(info.st_size);
    stamp.mtime_ns = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    return stamp;
}

// ---- one run ----

void BuilderRunner::start_run(Pending pending)
{
    // Worked out now, not when asked: a search that waited asks for the
    // catalog size the run before it left.
    std::vector<std::string> args = pending.request.args;
    if (pending.request.args_at_start) {
        try {
            args = pending.request.args_at_start();
        } catch (const std::exception& error) {
            ctx_.dialogs().error(ctx_.window(), qs(APP_NAME), qs(error.what()));
            answer(pending, false);
            schedule_next();
            return;
        }
    }
    const GeneratorLookup lookup = find_generator_command();
    if (!lookup.command) {
        ctx_.dialogs().error(ctx_.window(), qs(APP_NAME), qs(lookup.error));
        answer(pending, false);
        schedule_next();
        return;
    }

    start_builder_status(args);
    // Going back to the catalog as it was before this run; a failure is
    // logged there and does not stop the run.
    create_catalog_snapshot("builder");

    auto run = std::make_unique<Run>();
    run->time_limited = pending.request.timeout_seconds > 0;
    run->stamp = catalog_stamp();
    run->pending = std::move(pending);

    QStringList arguments = lookup.command->prefix;
    std::vector<std::string> shown = {ss(lookup.command->program)};
    for (const QString& part : lookup.command->prefix)
        shown.push_back(ss(part));
    std::vector<std::string> all_args = args;
    for (std::string& extra : contact_args())
        all_args.push_back(std::move(extra));
    for (const std::string& arg : all_args) {
        arguments << qs(arg);
        shown.push_back(arg);
    }
    current_ = std::move(run);
    const std::string command_line = builder_command_line(shown);
    append_app_log(command_line);
    emit_log(command_line + "\n\n");

    auto* process = new QProcess(this);
    current_->process = process;
    process->setProgram(lookup.command->program);
    process->setArguments(arguments);
    process->setWorkingDirectory(path_qs(paths().root));
    process->setProcessChannelMode(QProcess::MergedChannels);
    prepare_child(*process);
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        if (current_ && current_->process == process)
            on_output();
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (current_ && current_->process == process)
            on_error(error);
    });
    connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus status) {
        if (current_ && current_->process == process)
            on_finished(code, status);
    });
    current_->limit.setSingleShot(true);
    current_->grace.setSingleShot(true);
    connect(&current_->limit, &QTimer::timeout, this, [this] { on_time_limit(); });
    connect(&current_->grace, &QTimer::timeout, this, [this] { on_kill_grace(); });

    emit run_started(QStringList(arguments));
    process->start();
    // A failure to start may have ended the run inside start().
    if (!current_ || current_->process != process || current_->exited)
        return;
    current_->pgid = static_cast<long long>(process->processId());
    if (current_->time_limited)
        current_->limit.start(builder_time_limit_ms(current_->pending.request.timeout_seconds, timings_.min_limit_seconds));
}

void BuilderRunner::emit_log(const std::string& text)
{
    if (!current_ || text.empty())
        return;
    for (const auto& log : current_->pending.logs) {
        if (log)
            ctx_.guarded("run_builder", [&] { log(text); });
    }
}

void BuilderRunner::deliver_lines(std::vector<std::string>& lines)
{
    if (lines.empty())
        return;
    std::string text;
    bool changed = false;
    const std::string& lang = ctx_.lang();
    for (const std::string& line : lines) {
        changed = vel::update_builder_status_from_line(status_, line, lang) || changed;
        text += line;
        text += '\n';
    }
    lines.clear();
    emit_log(text);
    // One status refresh per read, however many lines it held.
    if (changed && status_.active)
        refresh_builder_status();
}

void BuilderRunner::on_output()
{
    Run& run = *current_;
    const QByteArray data = run.process->readAllStandardOutput();
    if (data.isEmpty())
        return;
    std::vector<std::string> lines;
    run.lines.feed(std::string_view(data.constData(), static_cast<std::size_t>(data.size())), lines);
    if (run.time_limited) {
        for (std::string& line : lines)
            run.collected.push_back(std::move(line));
        return;
    }
    deliver_lines(lines);
}

void BuilderRunner::on_error(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart || current_->exited)
        return;
    Run& run = *current_;
    run.exited = true;
    run.failed_to_start = true;
    const QString failure = run.process->errorString();
    // Shown from the event loop: a modal box inside QProcess::start would
    // run this runner's events in the middle of starting.
    QPointer<QWidget> window = ctx_.window();
    QTimer::singleShot(0, this, [this, window, failure] {
        ctx_.dialogs().error(window, ctx_.qtext("builder_error"), failure);
    });
    stop_builder_status(false);
    emit_log(ss(failure) + "\n");
    finish_run(false);
}

void BuilderRunner::on_finished(int exit_code, QProcess::ExitStatus exit_status)
{
    Run& run = *current_;
    if (run.exited)
        return;
    run.exited = true;
    run.exit_code = exit_code;
    run.exit_status = exit_status;
    on_output();
    std::vector<std::string> rest;
    run.lines.finish(rest);
    if (run.time_limited)
        for (std::string& line : rest)
            run.collected.push_back(std::move(line));
    else
        deliver_lines(rest);
    // After a time limit, whatever of the group ignored SIGTERM is ended by
    // the SIGKILL that follows; the next run waits for that.
    if (run.timed_out && !run.killed && group_alive(run.pgid))
        return;
    finish_run(!run.timed_out && exit_status == QProcess::NormalExit && exit_code == 0);
}

void BuilderRunner::on_time_limit()
{
    Run& run = *current_;
    run.timed_out = true;
    signal_group(run.pgid, SIGTERM);
    run.grace.start(timings_.kill_grace_ms);
}

void BuilderRunner::on_kill_grace()
{
    Run& run = *current_;
    signal_group(run.pgid, SIGKILL);
    run.killed = true;
    // The generator itself had ended; the rest of its group is gone now.
    if (run.exited)
        finish_run(false);
}

void BuilderRunner::finish_run(bool ok)
{
    Run& run = *current_;
    run.limit.stop();
    run.grace.stop();
    if (run.time_limited && !run.collected.empty())
        deliver_lines(run.collected);
    if (run.timed_out) {
        emit_log("\nZeitlimit erreicht.\n");
        append_app_log("Generator-Zeitlimit erreicht.");
    } else if (!ok && !run.failed_to_start) {
        append_app_log(run.exit_status == QProcess::NormalExit
                           ? "Generator beendet mit Exitcode " + std::to_string(run.exit_code)
                           : std::string("Generator abgebrochen"));
    }
    // Whatever the exit code: a catalog the run changed is what the table
    // must show (exit code 5 wrote the catalog, not the outputs).
    const bool changed = !(catalog_stamp() == run.stamp);
    if (ok || changed)
        ctx_.run_operation("load_records");
    stop_builder_status(ok);
    const std::string& outcome = ctx_.text(ok ? "builder_done" : "builder_error");
    append_app_log(outcome);
    if (!ok)
        emit_log("\n" + outcome + "\n");

    Pending pending = std::move(run.pending);
    if (run.process) {
        run.process->disconnect(this);
        run.process->deleteLater();
    }
    // The run's timers may be the ones calling: they go after this call.
    std::shared_ptr<Run> finished(current_.release());
    QTimer::singleShot(0, this, [finished] {});
    answer(pending, ok);
    emit run_finished(ok);
    schedule_next();
}

// ---- closing ----

void BuilderRunner::shut_down()
{
    if (closed_)
        return;
    closed_ = true;
    blink_.stop();
    if (current_) {
        Run& run = *current_;
        run.limit.stop();
        run.grace.stop();
        if (run.process && run.process->state() != QProcess::NotRunning) {
            run.process->disconnect(this);
            // A search stopped by SIGTERM finishes the merge in progress and
            // keeps what it accepted; a short wait lets it.
            signal_group(run.pgid, SIGTERM);
            if (!run.process->waitForFinished(timings_.close_wait_ms)) {
                signal_group(run.pgid, SIGKILL);
                run.process->waitForFinished(1000);
            }
            if (group_alive(run.pgid))
                signal_group(run.pgid, SIGKILL);
            append_app_log("Generator beim Schliessen beendet.");
        }
        if (run.pending.rebuild)
            rebuild_after_close_ = true;
        Pending pending = std::move(run.pending);
        if (run.process) {
            run.process->disconnect(this);
            delete run.process.data();
        }
        current_.reset();
        answer(pending, false);
    }
    while (!queue_.empty()) {
        Pending pending = std::move(queue_.front());
        queue_.pop_front();
        if (pending.rebuild)
            rebuild_after_close_ = true;
        answer(pending, false);
    }
    if (rebuild_after_close_)
        want_rebuild_after_close();
}

void BuilderRunner::want_rebuild_after_close()
{
    rebuild_after_close_ = true;
    if (detached_done_)
        return;
    // Once, after the last catalog write of closing has asked for it.
    if (detached_scheduled_)
        return;
    detached_scheduled_ = true;
    QTimer::singleShot(0, this, [this] { start_detached_rebuild(); });
}

void BuilderRunner::start_detached_rebuild()
{
    if (detached_done_)
        return;
    detached_done_ = true;
    // The outputs follow the last change even though the program is ending:
    // the rebuild runs on its own, without a pipe back to us.
    const GeneratorLookup lookup = find_generator_command();
    if (!lookup.command) {
        append_app_log("Generator nach dem Schliessen nicht gestartet: " + lookup.error);
        return;
    }
    QStringList arguments = lookup.command->prefix;
    std::vector<std::string> shown = {ss(lookup.command->program)};
    for (const QString& part : lookup.command->prefix)
        shown.push_back(ss(part));
    std::vector<std::string> args = REBUILD_ARGS;
    for (std::string& extra : contact_args())
        args.push_back(std::move(extra));
    for (const std::string& arg : args) {
        arguments << qs(arg);
        shown.push_back(arg);
    }
    QProcess process;
    process.setProgram(lookup.command->program);
    process.setArguments(arguments);
    process.setWorkingDirectory(path_qs(paths().root));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    const bool started = process.startDetached();
    append_app_log(builder_command_line(shown) + (started ? " (nach dem Schliessen)" : " (nicht gestartet)"));
}

// ---- status line ----

void BuilderRunner::start_builder_status(const std::vector<std::string>& args)
{
    vel::start_builder_status(status_, args, ctx_.lang());
    refresh_builder_status();
    blink_.start(timings_.blink_first_ms);
}

void BuilderRunner::update_builder_status_from_line(const std::string& line)
{
    if (vel::update_builder_status_from_line(status_, line, ctx_.lang()) && status_.active)
        refresh_builder_status();
}

void BuilderRunner::refresh_builder_status() { ctx_.set_status(builder_running_text(status_, ctx_.lang())); }

void BuilderRunner::blink_builder_status()
{
    if (!status_.active) {
        ctx_.restore_status_colors();
        blink_.stop();
        return;
    }
    status_.blink = !status_.blink;
    if (status_.blink)
        ctx_.set_status_colors(QStringLiteral("#ffe45c"), QStringLiteral("#111827"));
    else
        ctx_.set_status_colors(QStringLiteral("#111827"), QStringLiteral("#fff4a3"));
    blink_.start(timings_.blink_ms);
}

void BuilderRunner::stop_builder_status(bool ok)
{
    status_.active = false;
    ctx_.restore_status_colors();
    ctx_.set_status(ctx_.qtext(ok ? "builder_done" : "builder_error"));
}

BuilderRunner* install_builder_runner(AppContext& ctx)
{
    auto* runner = new BuilderRunner(ctx);
    ctx.set_builder_runner(AppContext::BuilderRequestRunner(
        [runner](AppContext::BuilderRequest request) { runner->submit(std::move(request)); }));
    return runner;
}

} // namespace vel
