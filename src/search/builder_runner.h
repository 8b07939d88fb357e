#pragma once
// The one road to the catalog generator. Requests run one after the other
// (two runs never write the catalog at once); a request that waits computes
// its arguments when it starts; rebuild requests that wait are merged into
// one run. The child runs in its own process group with stdin on /dev/null;
// its output is read as it arrives into the blinking status line and the
// caller's log; the catalog is reloaded when the run succeeded or changed
// it, and every request hears its outcome exactly once.

#include "app/app_context.h"
#include "core/builder_output.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vel {

// How the generator is started: the program and the arguments before the
// run's own ones.
struct GeneratorCommand {
    QString program;
    QStringList prefix;
};

// velmora-catalog beside this program, started directly; else the script
// (the working folder's own first) run by python3 or python from PATH. The
// error text when neither can run.
struct GeneratorLookup {
    std::optional<GeneratorCommand> command;
    std::string error;
};
GeneratorLookup find_generator_command();

class BuilderRunner : public QObject {
    Q_OBJECT
public:
    struct Timings {
        int blink_first_ms = 180;
        int blink_ms = 240;
        double min_limit_seconds = 5.0; // shortest time limit
        int kill_grace_ms = 5000;       // SIGTERM to SIGKILL
        int close_wait_ms = 3000;       // how long closing lets a run stop cleanly
    };

    explicit BuilderRunner(AppContext& ctx);
    ~BuilderRunner() override;

    // What AppContext::run_builder hands on.
    void submit(AppContext::BuilderRequest request);

    const BuilderStatus& status() const { return status_; }
    bool running() const { return current_ != nullptr; }
    std::size_t waiting() const { return queue_.size(); }
    // Process id of the running child (its process group), 0 when none.
    long long child_pid() const;

    void set_timings(const Timings& timings) { timings_ = timings; }

    // The status line of the run being shown.
    void start_builder_status(const std::vector<std::string>& args);
    void update_builder_status_from_line(const std::string& line);
    void refresh_builder_status();
    void blink_builder_status();
    void stop_builder_status(bool ok);

signals:
    void run_started(const QStringList& command);
    void run_finished(bool ok);

private:
    struct Pending {
        AppContext::BuilderRequest request;
        // Merged rebuild requests: every caller is answered.
        std::vector<AppContext::BuilderLog> logs;
        std::vector<AppContext::BuilderCallback> dones;
        bool rebuild = false;
    };
    struct CatalogStamp {
        bool exists = false;
        unsigned long long device = 0, inode = 0, size = 0;
        long long mtime_ns = 0;
        bool operator==(const CatalogStamp&) const = default;
    };
    struct Run;

    static CatalogStamp catalog_stamp();
    void schedule_next();
    void start_next();
    void start_run(Pending pending);
    void on_output();
    void on_error(QProcess::ProcessError error);
    void on_finished(int exit_code, QProcess::ExitStatus exit_status);
    void on_time_limit();
    void on_kill_grace();
    void deliver_lines(std::vector<std::string>& lines);
    void emit_log(const std::string& text);
    void finish_run(bool ok);
    void answer(Pending& pending, bool ok);
    void shut_down();
    void want_rebuild_after_close();
    void start_detached_rebuild();
    std::vector<std::string> contact_args() const;

    AppContext& ctx_;
    Timings timings_;
    BuilderStatus status_;
    QTimer blink_;
    std::deque<Pending> queue_;
    std::unique_ptr<Run> current_;
    bool start_scheduled_ = false;
    bool closed_ = false;
    bool rebuild_after_close_ = false;
    bool detached_scheduled_ = false;
    bool detached_done_ = false;
};

// Makes the runner and hands it to the context.
BuilderRunner* install_builder_runner(AppContext& ctx);

} // namespace vel
