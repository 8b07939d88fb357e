/*
 * Repeats generator runs as an asynchronous loop: measure() sizes the data folder on a worker,
 * step() decides from the limits, run_once() starts one run, and its callback leads back to step()
 * or to finish(). The catalog's identity set and the folder size taken in start() are the fixed
 * base for all later counts and growth figures. finish() lets only the first stop reason through,
 * and report() writes the summary, emits the signal and schedules the object's deletion. A clock
 * set from outside has to be in place before start().
 */
#include "search/goal_search.h"

#include "app/app_context.h"
#include "core/app_log.h"
#include "core/database_size.h"
#include "core/formats.h"
#include "core/paths.h"
#include "core/text.h"
#include "library/library.h"
#include "platform/dialogs.h"
#include "search/search_request.h"
#include "search/search_run.h"

#include <QElapsedTimer>

#include <memory>

namespace vel {

// Takes the folder as an argument because measure() runs it on a worker; the global paths are read
// before the job starts.
std::uint64_t goal_data_bytes(const fs::path& cache_dir)
{
    std::uint64_t bytes = vel::file_size(cache_dir / "music_library.sqlite") + vel::file_size(cache_dir / "music_library.json");
    for (const std::string& name : database_export_files())
        bytes += vel::file_size(cache_dir / name);
    for (const char* folder : {"tracks", "previews", "player_cache"})
        bytes += folder_size(cache_dir / folder);
    return bytes;
}

GoalSearch::GoalSearch(AppContext& ctx, GoalSearchRequest request, QObject* parent)
    : QObject(parent), ctx_(ctx), request_(std::move(request))
{
    // The decisions in step() use these clamped limits, not the raw numbers of the request.
    limits_ = clamp_goal_limits(request_.desired_new, request_.growth_percent, request_.max_minutes);
    // A run that ends because the program closes ends the goal search
    // without boxes.
    connect(&ctx_, &AppContext::closing, this, [this] { closing_ = true; });
    connect(&ctx_, &AppContext::builder_shutdown, this, [this] { closing_ = true; });
}

void GoalSearch::start()
{
    // Only when no clock was set. The timer sits in a shared pointer because a std::function must
    // be copyable, and all copies then read the same timer; 90000 ms gives 1.5 minutes.
    if (!elapsed_) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        elapsed_ = [timer] { return static_cast<double>(timer->elapsed()) / 60000.0; };
    }
    // Taken before the first run, so that whatever the runs add counts as new against it.
    before_ = catalog_identity_set(ctx_.library());
    measure([this](std::uint64_t bytes) {
        // At least 1, so the base for the growth percentage is never zero, even with an empty
        // folder; last_bytes_ keeps the true size.
        start_bytes_ = std::max<std::uint64_t>(1, bytes);
        last_bytes_ = bytes;
        // No earlier count exists yet, so the first decision cannot end as exhausted.
        step(std::nullopt);
    });
}

// Returns at once; `then` is called later with the size, inside the context's guard. The job is
// tied to this object through its first argument.
void GoalSearch::measure(std::function<void(std::uint64_t)> then)
{
    // A walk of the tracks folder: on a worker, the folder fixed here.
    const fs::path cache = paths().cache_dir;
    ctx_.jobs().run(
        this, [cache](const CancelToken&) { return goal_data_bytes(cache); },
        [this, then = std::move(then)](std::uint64_t bytes) {
            ctx_.guarded("run_goal_search", [&] { then(bytes); });
        });
}

void GoalSearch::step(std::optional<long long> new_before)
{
    if (finished_)
        return;
    // The decision needs a fresh size, since the run before it may have added files.
    measure([this, new_before](std::uint64_t bytes) {
        last_bytes_ = bytes;
        const long long new_so_far = search_result_counts(ctx_.library(), before_).new_tracks;
        const double growth = goal_growth_percent(start_bytes_, bytes);
        // Never negative: with a limit of 20 minutes and 21.5 elapsed, 0 remains.
        const double remaining = std::max(0.0, limits_.max_minutes - elapsed_());
        GoalStop stop = goal_stop_before_run(limits_, new_so_far, growth, remaining);
        // The limits are asked first, so a reached goal is not reported as exhausted. With 4 new
        // tracks before a run and 7 after it the loop goes on; if the next run still leaves 7, it
        // stops here.
        if (stop == GoalStop::keep_going && new_before && new_so_far <= *new_before)
            stop = GoalStop::exhausted;
        if (stop != GoalStop::keep_going) {
            finish(stop, bytes);
            return;
        }
        run_once(new_so_far, growth, remaining);
    });
}

// Starts exactly one run and returns; the loop continues only from the callback below, so runs of
// one goal search do not overlap.
void GoalSearch::run_once(long long new_so_far, double growth, double remaining)
{
    const long long batch = goal_batch(limits_.wanted, new_so_far);
    const double time_limit = goal_run_time_limit(remaining);
    // Counted before the start, so the first log line says run 1 and a failed run is included in
    // the summary.
    ++runs_;
    ctx_.set_status(ctx_.text("search_goal_running", {{"new", new_so_far},
                                                      {"goal", limits_.wanted},
                                                      {"growth", growth},
                                                      {"minutes", remaining}}));

    SearchValues values;
    values.new_tracks = batch;
    values.max_mb = request_.max_mb;
    values.query = request_.query;
    values.min_duration = request_.min_duration;
    values.profile = request_.profile;
    // Trimmed for the log line only; the run gets the query as it was requested.
    const std::string query = trim(request_.query);
    const int run = runs_;
    // The log line carries the catalog size the run really asks for, known
    // when it starts.
    const std::size_t loaded = ctx_.library().size();
    append_app_log("Zielsuche Lauf " + std::to_string(run) + ": profile=" + request_.profile +
                   " query=" + (query.empty() ? std::string("-") : query) +
                   " target=" + std::to_string(search_target_total(loaded, batch)) +
                   " max_mb=" + format_python_float(request_.max_mb) +
                   " min_duration=" + format_python_float(request_.min_duration) +
                   " timeout=" + format_fixed(time_limit, 0) + "s");

    // The run can outlast this object, so the callback holds a guarded pointer and does nothing
    // once the object is gone.
    QPointer<GoalSearch> self(this);
    start_search_run(ctx_, values, time_limit, [self, new_so_far](SearchRunOutcome& outcome) {
        if (!self)
            return;
        GoalSearch& goal = *self;
        // Asked before the outcome, because a run ended by closing may also look timed out or
        // failed.
        if (goal.closing_) {
            goal.finish(GoalStop::failed);
            return;
        }
        if (outcome.timed_out) {
            // The generator keeps what it accepted before the limit; the
            // runner has reloaded it.
            goal.finish(GoalStop::time);
            return;
        }
        if (!outcome.ok) {
            goal.finish(GoalStop::failed);
            return;
        }
        // Hands on the count from before this run, which step() compares with the new one to
        // notice a run that added nothing.
        goal.step(new_so_far);
    });
}

// The flag is set before the last measurement starts, so a second call during that wait cannot
// produce a second report.
void GoalSearch::finish(GoalStop stop, std::optional<std::uint64_t> bytes)
{
    if (finished_)
        return;
    finished_ = true;
    // While closing, the size from the last step is used instead of waiting for another worker
    // job.
    if (bytes || closing_) {
        report(stop, bytes.value_or(last_bytes_));
        return;
    }
    // The summary says what the folder holds at the end.
    measure([this, stop](std::uint64_t now_bytes) { report(stop, now_bytes); });
}

void GoalSearch::report(GoalStop stop, std::uint64_t bytes)
{
    GoalSearchResult result;
    result.stop = stop;
    result.runs = runs_;
    result.counts = search_result_counts(ctx_.library(), before_);
    result.growth = goal_growth_percent(start_bytes_, bytes);
    const std::string reason = goal_reason_text(stop, ctx_.lang());
    const std::string text = ctx_.text("search_goal_done", {{"reason", reason},
                                                            {"runs", result.runs},
                                                            {"new", result.counts.new_tracks},
                                                            {"known", result.counts.known},
                                                            {"total", result.counts.total},
                                                            {"growth", result.growth}});
    // The summary may span several lines; joining them keeps it a single log entry.
    append_app_log(replace_all(text, "\n", " | "));
    if (!closing_) {
        ctx_.set_status(reason);
        ctx_.dialogs().info(ctx_.window(), ctx_.qtext("search_goal_title"), qs(text));
    }
    // Sent also while closing, when status and box are left out. The result is a local object, so
    // a receiver that needs it later has to copy it.
    emit goal_finished(result);
    // Deferred, because callers further up the stack are still running inside this object's
    // callbacks.
    deleteLater();
}

} // namespace vel
