// Start-up of the real program on synthetic catalogs: from starting the
// process (fork and exec of `velmora`) until its track table has painted for
// the first time with rows in it, and the peak resident memory of that
// process.
//
// The program runs as a child with VELMORA_EXIT_AFTER_FIRST_PAINT=1, which
// makes it print `velmora: first paint <ms> ms` to stderr once the table has
// painted with rows and then quit with code 0; QT_QPA_PLATFORM=offscreen and
// VELMORA_ROOT=<working folder>. The time runs from just before fork() until
// that line arrives on the pipe; the memory is ru_maxrss of the child from
// wait4(). Nothing of the window's classes is used here, so the same
// benchmark measures any build that has the hook:
//
//   startup_bench --benchmark_counters_tabular=true                # ./velmora beside it
//   startup_bench --app=/other/build/bin/velmora ...               # another build
//   VELMORA_BENCH_DIR=/tmp/velmora_bench startup_bench             # keeps the catalogs

#include "core/paths.h"
#include "core/text.h"
#include "support/synthetic_catalog.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vel {
namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

fs::path g_app; // the program under test

// Catalogs live in VELMORA_BENCH_DIR/startup (kept) or in a temporary folder.
fs::path catalog_folder()
{
    static QTemporaryDir temp;
    static const fs::path folder = [] {
        const QString kept = qEnvironmentVariable("VELMORA_BENCH_DIR");
        return kept.isEmpty() ? path_from_utf8(ss(temp.path())) : path_from_utf8(ss(kept)) / "startup";
    }();
    return folder;
}

fs::path catalog_for(std::size_t count) { return bench::write_synthetic_catalog(catalog_folder(), count); }

// A working folder holding only a copy of the catalog (no settings, no store).
void fresh_working_folder(const fs::path& root, std::size_t count)
{
    std::error_code ec;
    fs::remove_all(root, ec);
    const fs::path cache = root / "assets" / "music_cache";
    fs::create_directories(cache);
    fs::copy_file(catalog_for(count), cache / "music_library.json");
}

struct ChildRun {
    std::string error;             // empty when the run counts
    double first_paint_ms = 0;     // fork until the line arrived
    double reported_ms = -1;       // what the program printed
    double exit_ms = 0;            // fork until reaped
    double user_s = 0, sys_s = 0;  // CPU of the child
    double maxrss_mb = 0;          // ru_maxrss of the child
    std::string stderr_text;       // everything the child printed there
};

std::optional<double> first_paint_line(const std::string& text)
{
    static const std::string prefix = "velmora: first paint ";
    std::size_t at = 0;
    while ((at = text.find(prefix, at)) != std::string::npos) {
        if (at == 0 || text[at - 1] == '\n') {
            const std::size_t end = text.find('\n', at);
            if (end == std::string::npos) return std::nullopt; // line not complete yet
            char* stop = nullptr;
            const std::string number = text.substr(at + prefix.size(), end - at - prefix.size());
            const double ms = std::strtod(number.c_str(), &stop);
            if (stop != number.c_str()) return ms;
        }
        at += prefix.size();
    }
    return std::nullopt;
}

// The child's environment: ours with the hook, the offscreen platform and
// the working folder set.
std::vector<std::string> child_environment(const fs::path& root, const fs::path& runtime_dir)
{
    std::vector<std::string> env;
    bool has_runtime = false;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "QT_QPA_PLATFORM" || name == ROOT_ENV_VAR || name == "VELMORA_EXIT_AFTER_FIRST_PAINT") continue;
        if (name == "XDG_RUNTIME_DIR") has_runtime = true;
        env.push_back(entry);
    }
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back(std::string(ROOT_ENV_VAR) + "=" + root.string());
    env.push_back("VELMORA_EXIT_AFTER_FIRST_PAINT=1");
    // Qt warns on every start without one.
    if (!has_runtime) env.push_back("XDG_RUNTIME_DIR=" + runtime_dir.string());
    return env;
}

ChildRun start_child(const fs::path& root, const fs::path& runtime_dir, int limit_ms)
{
    ChildRun run;
    const std::vector<std::string> env_text = child_environment(root, runtime_dir);
    std::vector<char*> envp;
    for (const std::string& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string program = g_app.string();
    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};

    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return run.error = "pipe failed", run;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return run.error = "fork failed", run;
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        dup2(pipe_fds[1], STDERR_FILENO);
        const int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) dup2(null_fd, STDOUT_FILENO);
        if (chdir(root.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(pipe_fds[1]);

    bool seen = false;
    char buffer[4096];
    for (;;) {
        const int left = limit_ms - static_cast<int>(ms_between(start, Clock::now()));
        if (left <= 0) break;
        pollfd fd{pipe_fds[0], POLLIN, 0};
        const int ready = poll(&fd, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // the child closed stderr (it ended)
        run.stderr_text.append(buffer, static_cast<std::size_t>(n));
        if (!seen) {
            if (const auto ms = first_paint_line(run.stderr_text)) {
                run.first_paint_ms = ms_between(start, Clock::now());
                run.reported_ms = *ms;
                seen = true;
            }
        }
    }
    close(pipe_fds[0]);
    if (ms_between(start, Clock::now()) >= limit_ms) kill(pid, SIGKILL);

    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.exit_ms = ms_between(start, Clock::now());
    run.maxrss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0; // kB on Linux
    run.user_s = static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
    run.sys_s = static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
    if (!seen)
        run.error = "no first paint within " + std::to_string(limit_ms) + " ms";
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        run.error = "exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status));
    return run;
}

// records: catalog size; next: 0 = first start in a fresh working folder,
// 1 = the start after that one (settings and curation store present).
void BM_StartupProcess(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    const bool next_start = state.range(1) != 0;
    std::error_code ec;
    if (!fs::is_regular_file(g_app, ec)) {
        state.SkipWithError(("no program at " + g_app.string()).c_str());
        return;
    }
    catalog_for(count);
    QTemporaryDir work;
    const fs::path root = path_from_utf8(ss(work.path())) / "root";
    const fs::path runtime = path_from_utf8(ss(work.path())) / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, ec);
    const int limit_ms = 120000;
    std::map<std::string, double> sums;
    int runs = 0;
    for (auto _ : state) {
        fresh_working_folder(root, count);
        if (next_start) {
            const ChildRun first = start_child(root, runtime, limit_ms);
            if (!first.error.empty()) {
                state.SkipWithError(("first start: " + first.error + "\n" + first.stderr_text).c_str());
                return;
            }
        }
        const ChildRun run = start_child(root, runtime, limit_ms);
        if (!run.error.empty()) {
            state.SkipWithError((run.error + "\n" + run.stderr_text).c_str());
            return;
        }
        state.SetIterationTime(run.first_paint_ms / 1000.0);
        sums["reported_ms"] += run.reported_ms;
        sums["exit_ms"] += run.exit_ms;
        sums["maxrss_MB"] += run.maxrss_mb;
        sums["user_s"] += run.user_s;
        sums["sys_s"] += run.sys_s;
        ++runs;
    }
    for (const auto& [key, sum] : sums) state.counters[key] = sum / runs;
    state.counters["catalog_MB"] = static_cast<double>(fs::file_size(catalog_for(count), ec)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_StartupProcess)
    ->ArgNames({"records", "next"})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({50000, 0})
    ->Args({50000, 1})
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vel

int main(int argc, char** argv)
{
    // --app=PATH picks the program; the default is `velmora` beside this one.
    std::vector<char*> rest;
    std::string app;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strncmp(argv[i], "--app=", 6) == 0)
            app = argv[i] + 6;
        else
            rest.push_back(argv[i]);
    }
    int rest_argc = static_cast<int>(rest.size());
    QCoreApplication qt(rest_argc, rest.data());
    vel::g_app = app.empty() ? vel::path_from_utf8(vel::ss(QCoreApplication::applicationDirPath())) / "velmora"
                             : vel::fs::absolute(vel::path_from_utf8(app));
    benchmark::Initialize(&rest_argc, rest.data());
    if (benchmark::ReportUnrecognizedArguments(rest_argc, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
