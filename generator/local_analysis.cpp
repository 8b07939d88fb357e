/*
 * Finds catalog records that have a readable local file but no analysis, analyses them in parallel
 * and merges the results back in batches. Worker threads claim positions from a shared counter and
 * queue their results under a mutex; the calling thread drains that queue, assigns fingerprint
 * groups, reports progress and does the merging. Each merge looks its records up again in the
 * document the commit hands over, so changes made to the catalog during the analysis are
 * respected.
 */
#include "local_analysis.h"

#include "analysis/fingerprint.h"
#include "analyze_track.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/text.h"
#include "merge_schedule.h"
#include "stop_signal.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <sched.h>
#include <unistd.h>

namespace gen {

namespace fs = std::filesystem;

namespace {

bool has_analysis(const vel::Json& record)
{
    // Any non-blank status counts, "failed" included, so a file whose analysis failed is not tried
    // again by the next rebuild. A missing, non-string or blank status means the record still
    // waits.
    const auto it = record.find("analysis_status");
    return it != record.end() && it->is_string() && !vel::trim(it->get_ref<const std::string&>()).empty();
}

// The cores this process may run on (fewer than the machine's under taskset
// or a container's limit): one analysis per core, never a queue of
// half-done ones competing for them.
unsigned usable_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    // hardware_concurrency may return 0 when it cannot tell; one worker is then still started.
    return std::max(1u, std::thread::hardware_concurrency());
}

std::string label_of(const vel::Json& record)
{
    const std::string title = one_line(vel::string_field(record, "title"), 160);
    const std::string creator = one_line(vel::string_field(record, "creator"), 80);
    return creator.empty() ? title : creator + " - " + title;
}

struct Analysed {
    std::string local_path; // as stored: the key of the merge
    std::string track_id;
    vel::Json fields;       // what the analysis measured, fingerprint_group included
};

// Writes the analyses into the records that still wait for them.
vel::CatalogCommit merge_analyses(const vel::CatalogFile& catalog, std::vector<Analysed>& pending, bool last)
{
    // A batch merge gets the short timeout because its results can wait for the next merge; the
    // last one has no later chance.
    vel::CatalogCommitOptions options;
    options.digests = last;
    options.keep_document = last;
    options.timeout_ms = last ? 10000 : 2000;
    vel::CatalogCommit committed = catalog.commit([&](vel::Json& doc) {
        vel::Json& records = doc["records"];
        if (!records.is_array()) return false;
        // emplace keeps the first of several waiting records with the same local_path.
        std::map<std::string, std::size_t> waiting; // local_path -> record without analysis
        for (std::size_t i = 0; i < records.size(); ++i)
            if (records[i].is_object() && !has_analysis(records[i]))
                waiting.emplace(vel::string_field(records[i], "local_path"), i);
        std::size_t applied = 0;
        for (const Analysed& a : pending) {
            const auto it = waiting.find(a.local_path);
            if (it == waiting.end()) continue; // removed, moved or analysed meanwhile
            vel::Json& r = records[it->second];
            // The same path may by now belong to another track, whose record must not get these
            // values.
            if (vel::string_field(r, "track_id") != a.track_id) continue;
            for (const auto& [key, value] : a.fields.items()) r[key] = value;
            waiting.erase(it);
            ++applied;
        }
        return applied > 0;
    }, options);
    // Reached only when the commit did not throw: after a failure the results stay in pending for
    // the next merge.
    pending.clear();
    return committed;
}

} // namespace

std::vector<std::size_t> records_to_analyse(const vel::Json& records)
{
    std::vector<std::size_t> out;
    if (!records.is_array()) return out;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const vel::Json& r = records[i];
        // The checks on the record come first, so the disk is touched only for records that wait
        // and name a file.
        if (!r.is_object() || has_analysis(r) || vel::trim(vel::string_field(r, "local_path")).empty()) continue;
        const fs::path file = vel::local_track_path(r);
        std::error_code ec;
        if (fs::is_regular_file(file, ec) && ::access(file.c_str(), R_OK) == 0) out.push_back(i);
    }
    return out;
}

LocalAnalysisOutcome analyse_local_records(const vel::Json& document, const std::vector<std::size_t>& positions,
                                           const vel::CatalogFile& catalog, Reporter& reporter)
{
    LocalAnalysisOutcome outcome;
    if (positions.empty()) return outcome;
    const vel::Json& records = vel::field(document, "records");

    // The new tracks join the groups the catalog has; nothing is renumbered.
    FingerprintIndex groups;
    outcome.unusable_fingerprints = groups.add_grouped(records);

    const std::size_t total = positions.size();
    const unsigned cores = usable_cores();
    const std::size_t workers = std::min<std::size_t>(cores, total);
    reporter.progress("analysing " + std::to_string(total) + (total == 1 ? " local track" : " local tracks")
                      + " without analysis on " + std::to_string(workers) + (workers == 1 ? " core" : " cores"));

    struct Done {
        std::size_t position;
        vel::Json analysis;
    };
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Done> done;
    // Hands each position to exactly one worker: with 3 positions and 2 workers the calls return
    // 0, 1 and 2, then 3 and 4, which end the workers.
    std::atomic<std::size_t> next{0};
    AnalysisOptions aopts;
    aopts.cancel = stop_flag();

    // QThreads, so the analysis' child processes have an event dispatcher.
    std::vector<QThread*> threads;
    for (std::size_t t = 0; t < workers; ++t) {
        threads.push_back(QThread::create([&] {
            for (;;) {
                if (stop_requested()) return;
                const std::size_t k = next.fetch_add(1);
                if (k >= total) return;
                const vel::Json& r = records[positions[k]];
                Done d{positions[k], vel::Json()};
                try {
                    d.analysis = analyze_local_file(vel::local_track_path(r), r, aopts);
                } catch (const std::exception& e) {
                    // An exception must not leave the thread function; turned into a failed result
                    // it is also counted, so the loop below can still reach total.
                    d.analysis = vel::Json{{"analysis_status", "failed"}, {"analysis_error", e.what()}};
                }
                {
                    std::lock_guard lock(mutex);
                    done.push_back(std::move(d));
                }
                cv.notify_all();
            }
        }));
        threads.back()->start();
    }

    std::vector<Analysed> pending;
    MergeSchedule schedule;
    std::size_t handled = 0;
    auto merge = [&](bool last) {
        const auto started = MergeSchedule::Clock::now();
        // Taken before the merge, which empties pending on success.
        const std::size_t count = pending.size();
        try {
            vel::CatalogCommit c = merge_analyses(catalog, pending, last);
            if (last || c.written) outcome.last = std::move(c);
            outcome.analysed += count;
            schedule.merged(MergeSchedule::Clock::now() - started, 0);
        } catch (...) {
            // A batch that could not be merged is tried again together with later results; only
            // the last merge passes its failure on to the caller.
            schedule.merged(MergeSchedule::Clock::now() - started, pending.size());
            if (last) throw;
        }
    };
    auto handle = [&](Done d) {
        ++handled;
        const vel::Json& r = records[d.position];
        const std::string counter = std::to_string(handled) + "/" + std::to_string(total);
        const bool failed = vel::string_field(d.analysis, "analysis_status") == "failed" || !d.analysis.is_object();
        if (failed && stop_requested()) {
            // Cut short by the stop: no verdict, the next rebuild tries again.
            reporter.progress("analysis stopped for local track " + counter + ": " + label_of(r));
            return;
        }
        if (failed) {
            reporter.progress("analysis failed for local track " + counter + " ("
                              + one_line(vel::string_field(d.analysis, "analysis_error"), 160) + "): " + label_of(r));
        } else {
            // handle runs on the calling thread only, so the index needs no lock. Tracks get their
            // groups in the order in which their results are drained.
            if (const std::string group = groups.group_for(d.analysis); !group.empty()) d.analysis["fingerprint_group"] = group;
            reporter.progress("analysed local track " + counter + ": " + label_of(r));
        }
        pending.push_back({vel::string_field(r, "local_path"), vel::string_field(r, "track_id"), std::move(d.analysis)});
        schedule.pending(pending.size());
    };

    std::size_t returned = 0;
    auto all_returned = [&] {
        // Every worker has ended: nothing more comes back.
        return std::all_of(threads.begin(), threads.end(), [](QThread* t) { return t->isFinished(); });
    };
    for (;;) {
        std::deque<Done> batch;
        {
            std::unique_lock lock(mutex);
            // The timeout lets the loop notice ended workers and a due merge even when no result
            // arrives.
            cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return !done.empty(); });
            // Swapping keeps the lock short: workers can queue more while this batch is handled
            // and perhaps merged.
            batch.swap(done);
        }
        returned += batch.size();
        for (auto& d : batch) handle(std::move(d));
        if (schedule.due(pending.size())) merge(false);
        if (returned >= total) break;
        // After a stop, unclaimed positions never come back, so returned stays below total. A
        // worker queues its result before it ends, so once all have ended an empty queue is final.
        if (all_returned()) {
            std::lock_guard lock(mutex);
            if (done.empty()) break;
        }
    }
    // A QThread may be deleted only once it has finished. This comes before the last merge, which
    // can throw and would otherwise leave the threads behind.
    for (QThread* t : threads) {
        t->wait();
        delete t;
    }
    {
        std::lock_guard lock(mutex);
        for (auto& d : done) handle(std::move(d));
        done.clear();
    }
    outcome.stopped = stop_requested() && handled < total;
    // Runs even with nothing pending, so outcome.last holds a commit made with keep_document set.
    merge(true);
    return outcome;
}

} // namespace gen
