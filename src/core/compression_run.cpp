/*
 * Compresses the tracks of chosen catalog records with ffmpeg and writes what came of them back
 * into the catalog. The entry function takes a lock, picks the records and hands them to a run,
 * whose worker threads probe, encode, check and rename while the calling thread gathers their
 * outcomes and commits them in batches. The two sides meet in a queue and counters under one
 * mutex. The order on disk is what protects the music: a result gets its final name after its
 * check, the catalog is then changed to name it, and the source is deleted only after that.
 */
#include "core/compression_run.h"

#include "core/app_log.h"
#include "core/atomic_file.h"
#include "core/catalog_file.h"
#include "core/compression_media.h"
#include "core/ffmpeg_tools.h"
#include "core/formats.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/text.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace vel {

namespace {

constexpr double MIB = 1048576.0;

// Brings different spellings of one path to the same form, so that plain comparison works. The
// file need not exist: weakly_canonical follows links as far as the path is there and normalizes
// the rest. If that fails, the path is only tidied as text.
fs::path resolved(const fs::path& file)
{
    std::error_code ec;
    fs::path absolute = fs::absolute(file, ec);
    if (ec) absolute = file;
    fs::path out = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : out;
}

// Cuts at either kind of slash, whatever the platform: "a/b\c.mp3" gives "c.mp3". Text without a
// slash comes back whole, text ending in one gives an empty name.
std::string file_name_of_text(const std::string& text)
{
    const std::size_t cut = text.find_last_of("/\\");
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

} // namespace

namespace {

// Counts the records as they are in `document` at this moment, so it belongs after the updates of
// the same write. Without a records array the count is 0.
void set_summary(Json& document, const Json& summary)
{
    const Json& records = field(document, "records");
    document["tracks"] = records.is_array() ? records.size() : 0;
    document["last_compression"] = summary;
}

Json summary_of(const CompressionCounts& counts)
{
    Json summary = Json::object();
    summary["updated"] = local_now_text();
    summary["changed"] = counts.changed;
    summary["skipped"] = counts.skipped;
    summary["failed"] = counts.failed;
    summary["saved_mb"] = round_decimals(counts.saved, 3);
    return summary;
}

// The exact comparison of `saved` is meant: expected_after() and finish_kept() add the same terms
// in the same order, so the sums are equal to the bit when all went as planned.
bool same_counts(const CompressionCounts& a, const CompressionCounts& b)
{
    return a.changed == b.changed && a.skipped == b.skipped && a.failed == b.failed && a.saved == b.saved;
}

} // namespace

void CompressionCatalog::finish(const Json& summary)
{
    CatalogFile(paths().catalog).modify([&](Json& document) {
        set_summary(document, summary);
        return true;
    });
}

// The general form needs two writes, changes first. If the commit throws, the summary is not
// written; with no updates the summary still is. CatalogFileCompression does both in one write.
std::vector<CompressionCommitOutcome> CompressionCatalog::commit_last(const std::vector<CompressionUpdate>& updates,
                                                                      const Json& summary)
{
    std::vector<CompressionCommitOutcome> outcomes;
    if (!updates.empty()) outcomes = commit(updates);
    finish(summary);
    return outcomes;
}

namespace {

// `each(visit)` calls visit(record) for every record.
template <typename Each>
std::vector<bool> files_named(const Each& each, const std::vector<fs::path>& files)
{
    // One flag per entry of `files`, in the same order. An entry that is empty never gets into
    // by_name and so stays false.
    std::vector<bool> named(files.size(), false);
    if (files.empty()) return named;
    // Only records whose path ends in one of the names are resolved.
    std::unordered_map<std::string, std::vector<std::size_t>> by_name;
    std::vector<fs::path> wanted(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].empty()) continue;
        wanted[i] = resolved(files[i]);
        // Files of the same name in different folders share a bucket: for a/x.mp3 and b/x.mp3 the
        // key "x.mp3" holds both indexes, and the full path decides between them further down.
        by_name[path_to_utf8(files[i].filename())].push_back(i);
    }
    each([&](const Json& record) {
        // A record without a path as text names no file and cannot hold one back.
        const Json& local = field(record, "local_path");
        if (!local.is_string()) return;
        const auto hit = by_name.find(file_name_of_text(local.get_ref<const std::string&>()));
        if (hit == by_name.end()) return;
        const fs::path path = local_track_path(record);
        for (const std::size_t i : hit->second)
            if (path == wanted[i]) named[i] = true;
    });
    return named;
}

} // namespace

// Tells for each file whether some record of the document points at it. A document without a
// records array names nothing, so every flag is false.
std::vector<bool> files_named_by_catalog(const Json& document, const std::vector<fs::path>& files)
{
    const Json& records = field(document, "records");
    if (!records.is_array()) return std::vector<bool>(files.size(), false);
    return files_named(
        [&](const auto& visit) {
            for (const Json& record : records) visit(record);
        },
        files);
}

// The same question asked of records held in memory; null pointers in the list are passed over.
std::vector<bool> files_named_by_records(const RecordList& records, const std::vector<fs::path>& files)
{
    return files_named(
        [&](const auto& visit) {
            for (const RecordPtr& record : records)
                if (record) visit(*record);
        },
        files);
}

// Works in two passes: first all field changes, then the question which sources are still named.
// The order matters, because a record that has just been pointed at its result must no longer
// count as a user of the old file, while another record sharing that file must.
std::vector<CompressionCommitOutcome> apply_compression_updates(Json& document,
                                                                const std::vector<CompressionUpdate>& updates)
{
    std::vector<CompressionCommitOutcome> outcomes(updates.size());
    auto list = document.find("records");
    // Without a records array no update is applied, and the outcomes keep their defaults.
    if (list == document.end() || !list->is_array()) return outcomes;
    std::unordered_map<std::string, std::vector<std::size_t>> by_identity;
    // Identities may repeat on both sides: several updates for one identity are applied in their
    // order, and several records with that identity all receive them.
    for (std::size_t i = 0; i < updates.size(); ++i) by_identity[updates[i].identity].push_back(i);
    for (Json& stored : *list) {
        if (!stored.is_object()) continue;
        const auto hit = by_identity.find(record_identity(stored));
        if (hit == by_identity.end()) continue;
        for (const std::size_t i : hit->second) {
            for (const auto& [key, value] : updates[i].fields.items()) {
                // A null in the update means that the key is to go: {"a": null, "b": 1} removes
                // "a" and sets "b".
                if (value.is_null())
                    stored.erase(key);
                else
                    stored[key] = value;
            }
            outcomes[i].applied = true;
        }
    }
    std::vector<fs::path> sources;
    std::vector<std::size_t> kept;
    // Only updates that made a result and found their record are asked about; for the others no
    // source is up for deletion.
    for (std::size_t i = 0; i < updates.size(); ++i)
        if (!updates[i].result.empty() && outcomes[i].applied) {
            sources.push_back(updates[i].source);
            kept.push_back(i);
        }
    const std::vector<bool> named = files_named_by_catalog(document, sources);
    // `named` follows the shortened list, and `kept` leads back to the update. With updates 0 and
    // 2 kept, named[1] decides outcomes[2].
    for (std::size_t k = 0; k < kept.size(); ++k) outcomes[kept[k]].source_free = !named[k];
    return outcomes;
}

std::vector<CompressionCommitOutcome> CatalogFileCompression::commit(const std::vector<CompressionUpdate>& updates)
{
    std::vector<CompressionCommitOutcome> outcomes;
    CatalogFile(paths().catalog).modify([&](Json& document) {
        outcomes = apply_compression_updates(document, updates);
        // Reports a change to the catalog file only when at least one update found its record.
        return std::any_of(outcomes.begin(), outcomes.end(), [](const auto& o) { return o.applied; });
    });
    return outcomes;
}

// Puts the changes and the summary into one rewrite of the file. It reports a change even when no
// update was applied, since the summary is new in any case.
std::vector<CompressionCommitOutcome> CatalogFileCompression::commit_last(const std::vector<CompressionUpdate>& updates,
                                                                          const Json& summary)
{
    std::vector<CompressionCommitOutcome> outcomes;
    CatalogFile(paths().catalog).modify([&](Json& document) {
        outcomes = apply_compression_updates(document, updates);
        set_summary(document, summary);
        return true;
    });
    return outcomes;
}

// Half the cores, from 1 to 4: 6 cores give 3, 16 give 4. hardware_concurrency() may answer 0 when
// it does not know, which the lower bound turns into 1.
int compression_parallelism()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores / 2, 1u, 4u));
}

namespace {

// What one track came to, waiting for its commit.
struct Finished {
    // `untouched` is a track whose source has no bytes; it is counted but writes nothing to its
    // record. The other three carry fields for the record, and only `kept` has a file behind it.
    enum Kind { kept, no_saving, failed, untouched } kind = failed;
    CompressionUpdate update;
    std::uint64_t source_bytes = 0;
    std::uint64_t result_bytes = 0;
    // What the tracks folder gains and (once the source goes) loses.
    double result_in_tracks = 0;
    // Both stay 0 for a file outside the tracks folder, and this one also for a source that will
    // not be deleted. A 10 MiB source replaced by 4 MiB inside the folder thus changes its size by
    // -6 MiB.
    double source_in_tracks = 0;
};

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Splits the work between threads: the workers run work() and compress_one(), while the thread
// that called go() runs coordinate() and is the only one to call the catalog, delete sources and
// change result_. Everything both sides use is guarded by mutex_ or atomic.
class Run {
public:
    Run(std::vector<Json> targets, std::optional<double> target_mb, const CompressionProgress& progress,
        const CompressionRunOptions& options, fs::path ffmpeg, std::optional<fs::path> ffprobe)
        : targets_(std::move(targets)), target_mb_(target_mb), progress_(progress), options_(options),
          ffmpeg_(std::move(ffmpeg)), ffprobe_(std::move(ffprobe)), started_(std::chrono::steady_clock::now())
    {
        // Measured only for a sized run. Otherwise the number starts at 0 and is still adjusted,
        // but no decision reads it.
        if (target_mb_) tracks_bytes_ = static_cast<double>(folder_size(paths().tracks_dir));
        tracks_dir_ = resolved(paths().tracks_dir);
    }

    // `leftover` (what the records were read from) is freed once the
    // encoders run, not in the run's time.
    CompressionRunResult go(CompressionCatalog& catalog, std::optional<Json> leftover)
    {
        // Encoders run `encoders` at a time. Twice as many tracks are under way,
        // so that probing a track and proving a result happen beside the
        // encoders instead of in their time; a sized run keeps to the encoders,
        // so it overshoots its target by as few tracks as it can.
        const int encoders = std::max(1, options_.parallel > 0 ? options_.parallel : compression_parallelism());
        encode_slots_ = encoders;
        // Both lists must have their full length before the first worker starts, as the workers
        // index them by track.
        passed_.assign(targets_.size(), false);
        encoder_ended_.assign(targets_.size(), false);
        // With 4 encoders an unsized run of 10 tracks gets 8 threads, one of 3 tracks gets 3, and
        // a sized run of 10 gets 4. No targets still give one thread, which ends at once and lets
        // the final summary be written.
        const int threads = std::clamp(target_mb_ ? encoders : 2 * encoders, 1,
                                       std::max<int>(1, static_cast<int>(targets_.size())));
        // Set before any thread exists, because the worker that ends last recognizes itself by
        // this number.
        workers_ = threads;
        {
            // The threads are joined when this block is left, also by an exception. What follows
            // the block can therefore read shared members without the lock.
            std::vector<std::jthread> workers;
            for (int t = 0; t < threads; ++t) workers.emplace_back([this] { work(); });
            leftover.reset();
            try {
                coordinate(catalog, threads);
            } catch (...) {
                // The workers stop before the error leaves.
                {
                    // Leaving the block waits for the workers. stop_ keeps them from starting
                    // further tracks and abort_ ends their children; without both, the error would
                    // be held back until the whole list was done.
                    std::lock_guard lock(mutex_);
                    stop_ = true;
                }
                abort_.store(true);
                throw;
            }
        }
        result_.cancelled = cancelled();
        if (all_done_at_) result_.times.tail = seconds_since(*all_done_at_);
        return result_;
    }

private:
    // Without a callback a run is never cancelled. The callback is asked from several threads and
    // at times with mutex_ held, so it must be thread-safe and quick, and must not wait for the
    // run.
    bool cancelled() const { return options_.cancel && options_.cancel(); }

    void work()
    {
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock lock(mutex_);
                // Tracks not yet handed out when the run stops appear in none of the counts.
                if (stop_ || cancelled() || next_ >= targets_.size()) break;
                // A sized run ends as soon as the folder is small enough: with a target of 500 and
                // 499.5 MiB left, no further track starts. Setting stop_ ends the other workers
                // too, even if the number rises again later.
                if (target_mb_ && tracks_bytes_ / MIB <= *target_mb_) {
                    stop_ = true;
                    break;
                }
                index = next_++;
                // Taken back exactly once per track: by give_encode_slot() when its encoder ends,
                // or after compress_one() when the track never got that far.
                ++before_encoder_end_;
            }
            std::optional<Finished> done = compress_one(index);
            // Harmless for a track that did take a slot, as it is already marked. For one that
            // left early it is essential: the tracks behind it would otherwise wait for its turn.
            pass(index); // when it left before its encoder
            std::lock_guard lock(mutex_);
            if (!encoder_ended_[index]) --before_encoder_end_;
            ++completed_;
            // The next start of a sized run counts this result at once, not
            // only once it is committed.
            if (done && done->kind == Finished::kept) tracks_bytes_ += done->result_in_tracks - done->source_in_tracks;
            // A track that was stopped has no outcome. It is not queued, so its record stays as it
            // was and a later run can take it up.
            if (done) queue_.push_back(std::move(*done));
            changed_.notify_all();
        }
        std::lock_guard lock(mutex_);
        if (++workers_done_ == workers_) all_done_at_ = Clock::now();
        changed_.notify_all();
    }

    // Commits what finished, as it finishes; sources go after their commit.
    void coordinate(CompressionCatalog& catalog, int threads)
    {
        for (;;) {
            std::vector<Finished> batch;
            bool last = false;
            {
                std::unique_lock lock(mutex_);
                // last_commit_ starts at the clock's epoch, so the first finished track is
                // normally due at once. Later, with an interval of 2000 ms and a commit 1500 ms
                // ago, a waiting result is held for at most another 500 ms.
                const Clock::time_point due = last_commit_ + std::chrono::milliseconds(options_.commit_interval_ms);
                while (workers_done_ != threads) {
                    // Once no encoder is left to run, only the checks of the
                    // last results remain: one commit after them carries all,
                    // instead of a rewrite the last one would wait behind.
                    const bool closing = before_encoder_end_ == 0 && (stop_ || next_ >= targets_.size());
                    if (closing || queue_.empty())
                        changed_.wait(lock);
                    else if (Clock::now() >= due)
                        break;
                    else
                        changed_.wait_until(lock, due);
                }
                // The queue is emptied under the lock but committed outside it, so the workers go
                // on while the catalog is being written.
                batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
                queue_.clear();
                // No worker adds anything once all are done.
                last = workers_done_ == threads;
            }
            // The last round is made even with an empty batch, because it carries the summary.
            commit(catalog, batch, last);
            // Counted from the end of the write, so a slow write is not followed at once by the
            // next.
            last_commit_ = std::chrono::steady_clock::now();
            if (last) break;
        }
    }

    // What the counts become when every change of `batch` goes as planned.
    CompressionCounts expected_after(const std::vector<Finished>& batch) const
    {
        // Starts from what is already settled, including the untouched tracks of this batch, which
        // commit() has counted and removed before. A kept track adds to `saved` only if its source
        // is to go: 5 MiB turned into 3 adds 2.0.
        CompressionCounts counts = result_;
        for (const Finished& f : batch) {
            if (f.kind == Finished::kept) {
                ++counts.changed;
                if (f.update.delete_source)
                    counts.saved += (static_cast<double>(f.source_bytes) - static_cast<double>(f.result_bytes)) / MIB;
            } else if (f.kind == Finished::failed) {
                ++counts.failed;
            } else {
                ++counts.skipped;
            }
        }
        return counts;
    }

    // Runs one write of the catalog and counts its time; the part after the
    // last track ended is time the run waited for it.
    template <typename Write>
    auto timed_write(Write write)
    {
        const Clock::time_point start = Clock::now();
        // The destructor does the counting, so a write that throws is timed as well.
        struct Count {
            Run& run;
            Clock::time_point start;
            ~Count() { run.count_write(start, Clock::now()); }
        } count{*this, start};
        return write();
    }

    // commit_waited takes only the part of a write after the last worker ended. For a write from
    // second 10 to 14 that is 2 s if the worker ended at 12, and the full 4 s if it ended at 9.
    // The lock is for all_done_at_, which a worker sets.
    void count_write(Clock::time_point start, Clock::time_point end)
    {
        CompressionRunTimes& times = result_.times;
        const double took = std::chrono::duration<double>(end - start).count();
        ++times.commits;
        times.commit_sum += took;
        times.commit_longest = std::max(times.commit_longest, took);
        std::lock_guard lock(mutex_);
        if (all_done_at_ && *all_done_at_ < end)
            times.commit_waited += std::chrono::duration<double>(end - std::max(start, *all_done_at_)).count();
    }

    // A failure here is reported in result_.error and does not end the run with an exception, as
    // the tracks themselves have been dealt with by then.
    void write_summary(CompressionCatalog& catalog)
    {
        try {
            timed_write([&] { catalog.finish(summary_of(result_)); });
        } catch (const std::exception& error) {
            result_.error = std::string("catalog summary not written: ") + error.what();
        }
    }

    // The last batch carries the run's summary in the same write.
    void commit(CompressionCatalog& catalog, std::vector<Finished>& batch, bool last)
    {
        // Untouched tracks are counted and taken out first. From here on batch, updates and
        // outcomes share one index.
        result_.skipped += static_cast<int>(
            std::count_if(batch.begin(), batch.end(), [](const Finished& f) { return f.kind == Finished::untouched; }));
        std::erase_if(batch, [](const Finished& f) { return f.kind == Finished::untouched; });
        if (batch.empty() && !last) return;
        if (paths().catalog != catalog_path_) {
            // The working folder changed under the run: another catalog must
            // not take these records (a copy of this one would, by identity),
            // so nothing more is committed and every file stays.
            abort_.store(true);
            append_app_log("Komprimierung abgebrochen: der Arbeitsordner wurde gewechselt");
            result_.failed += static_cast<int>(batch.size());
            result_.error = "the working folder changed during the run";
            return;
        }
        std::vector<CompressionUpdate> updates;
        updates.reserve(batch.size());
        for (const Finished& f : batch) updates.push_back(f.update);
        // Worked out before the write, since the last write already has to contain the totals of
        // the changes it makes.
        const CompressionCounts expected = expected_after(batch);
        std::vector<CompressionCommitOutcome> outcomes;
        try {
            outcomes = timed_write([&] {
                return last ? catalog.commit_last(updates, summary_of(expected)) : catalog.commit(updates);
            });
        } catch (const std::exception& error) {
            // Nothing of the batch is in the catalog: its results are no
            // one's files and go, the sources stay.
            append_app_log(std::string("Komprimierung: Katalog nicht geschrieben: ") + error.what());
            // Every track of the batch counts as failed, also those without a saving, because
            // nothing about them reached the catalog.
            for (const Finished& f : batch) {
                if (f.kind == Finished::kept) drop_result(f);
                ++result_.failed;
            }
            if (last) write_summary(catalog);
            return;
        }
        // Fills up with default outcomes if the catalog returned fewer, so that outcomes[i] is in
        // range for the whole batch.
        outcomes.resize(batch.size());
        // Acted on once: after the first error is noted, later batches do not log or stop the run
        // again. The outcomes of this batch are still worked through below.
        if (const std::string failure = catalog.failure(); !failure.empty() && result_.error.empty()) {
            // The changes wait in memory to be tried again; nothing more is
            // started, and what is under way stops.
            append_app_log("Komprimierung abgebrochen: Katalog nicht geschrieben: " + failure);
            result_.error = "catalog not written: " + failure;
            {
                std::lock_guard lock(mutex_);
                stop_ = true;
            }
            abort_.store(true);
        }
        if (!batch.empty()) fault_point("compression: committed");
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const Finished& f = batch[i];
            const CompressionCommitOutcome& outcome = outcomes[i];
            if (f.kind == Finished::no_saving) {
                ++result_.skipped;
            } else if (f.kind == Finished::failed) {
                ++result_.failed;
            } else if (outcome.uncertain) {
                append_app_log("Komprimierung: Schreiben des Katalogs nicht abgewartet, Quelle bleibt: "
                               + path_to_utf8(f.update.source));
                // It is not known which state the catalog file has, so both files are left: the
                // old record finds the source, the new one the result. Nothing is added to
                // `saved`.
                ++result_.changed;
                source_stays(f);
            } else if (!outcome.applied) {
                // The record went meanwhile; its result is no one's file.
                drop_result(f);
                ++result_.skipped;
            } else {
                finish_kept(f, outcome);
            }
        }
        // The summary said what was planned; it is put right when a step
        // went otherwise.
        if (last && !same_counts(expected, result_)) write_summary(catalog);
    }

    // Undoes what work() booked for this track. With 10 MiB replaced by 4 it had taken off 6, and
    // these 6 come back, as the source is still there and the result is not. An error while
    // removing is ignored.
    void drop_result(const Finished& f)
    {
        std::error_code ec;
        fs::remove(f.update.result, ec);
        std::lock_guard lock(mutex_);
        tracks_bytes_ += f.source_in_tracks - f.result_in_tracks;
    }

    // For a track whose two files both remain. work() had counted the source as gone, so its size
    // is added again; the result stays counted.
    void source_stays(const Finished& f)
    {
        std::lock_guard lock(mutex_);
        tracks_bytes_ += f.source_in_tracks;
    }

    // The last step for a track whose change is in the catalog, and the only place where a source
    // is deleted. It must not run before the commit, or a crash in between would leave a record
    // naming a deleted file.
    void finish_kept(const Finished& f, const CompressionCommitOutcome& outcome)
    {
        if (!f.update.delete_source || !outcome.source_free) {
            // A source outside the cache folder, or one another record still
            // names, stays where it is.
            if (f.update.delete_source) {
                append_app_log("Komprimierung: Quelle bleibt, ein anderer Eintrag nennt sie: "
                               + path_to_utf8(f.update.source));
                source_stays(f);
            }
            ++result_.changed;
            return;
        }
        fault_point("compression: deleting source");
        std::error_code ec;
        // A source that is already gone sets no error and counts as deleted.
        fs::remove(f.update.source, ec);
        if (ec) {
            append_app_log("Komprimierung: Quelle nicht geloescht: " + path_to_utf8(f.update.source) + ": "
                           + ec.message());
            source_stays(f);
            // The record already names the result, yet the track is counted as failed and saves
            // nothing. This differs from the planned counts, so after the last batch the summary
            // is written once more.
            ++result_.failed;
            return;
        }
        ++result_.changed;
        result_.saved += (static_cast<double>(f.source_bytes) - static_cast<double>(f.result_bytes)) / MIB;
    }

    void report_progress(std::size_t index, const Json& record, const std::string& method, std::uint64_t bytes)
    {
        if (!progress_) return;
        std::optional<double> eta;
        {
            std::lock_guard lock(mutex_);
            // Tracks behind the encoder: proving results goes on beside it.
            const std::size_t done = std::max(encoded_, completed_);
            if (done > 0) {
                const double elapsed =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
                // Average time per finished track times the tracks left: 120 s for 4 of 10 give 30
                // s each and 180 s to go. Before the first one is done there is no estimate.
                eta = elapsed / static_cast<double>(done)
                      * static_cast<double>(targets_.size() - std::min(done, targets_.size()));
            }
        }
        CompressionProgressInfo info;
        info.index = static_cast<int>(index) + 1;
        info.total = static_cast<int>(targets_.size());
        // Points into targets_, so the callback must not keep it beyond the run.
        info.record = &record;
        info.method = method;
        info.source_bytes = bytes;
        info.eta = format_eta(eta, options_.lang);
        // Calls of the callback come from several workers and are let through one at a time.
        // mutex_ is already free here, so a slow callback does not hold up the bookkeeping.
        std::lock_guard lock(progress_mutex_);
        progress_(info);
    }

    // Takes one track from its source to a checked result under its final name; the catalog and
    // the source are left to the coordinating thread. An empty return means that the track was
    // stopped and nothing is to be recorded. Errors thrown during the attempt become a `failed`
    // outcome.
    std::optional<Finished> compress_one(std::size_t index)
    {
        const Json& record = targets_[index];
        const fs::path source = local_track_path(record);
        const std::uint64_t source_bytes = vel::file_size(source);
        // Taken before the encoder runs, so it describes the source that this attempt started
        // from.
        const std::string signature = compression_signature_of(source);
        if (source_bytes == 0) {
            Finished untouched; // counted as skipped; the record stays as it is
            untouched.kind = Finished::untouched;
            return untouched;
        }
        const CompressionTarget target = compression_target_for(source, options_.profile_key);

        // A source outside the cache folder is left alone: its result goes
        // into the tracks folder.
        const bool in_cache = safe_cache_file(source);
        const fs::path folder = in_cache ? source.parent_path() : paths().tracks_dir;
        CompressionNames names;
        {
            // Choosing and reserving a name are one step under the lock. Otherwise two tracks
            // could settle on the same output before either has a file on disk to show for it.
            std::lock_guard lock(mutex_);
            std::error_code ec;
            fs::create_directories(folder, ec);
            names = compression_output_names(folder, source, target.extension, taken_);
            taken_.insert(names.target);
            taken_.insert(names.temp);
        }

        // Filled before the attempt, so the catch block below can describe a failure at whatever
        // step it happens.
        CompressionOutcomeInfo info;
        info.method = target.method;
        info.signature = signature;
        info.attempted_at = local_now_text();
        info.source = source;
        info.result = names.target;
        info.source_bytes = source_bytes;

        Finished finished;
        finished.update.identity = record_identity(record);
        finished.update.source = source;
        finished.source_bytes = source_bytes;
        const std::function<bool()> stop = [this] { return should_stop(); };
        auto remove_temp = [&] {
            std::error_code ec;
            fs::remove(names.temp, ec);
        };
        try {
            // A temporary file of this name can only be left by a killed run
            // (the run lock keeps out every other).
            remove_temp();
            // Without ffprobe the defaults stand: no cover stream and a duration of 0. The
            // encoding goes ahead all the same.
            AudioProbe probe;
            if (ffprobe_) probe = probe_audio(*ffprobe_, source);
            std::string cover;
            // Only Opus needs the picture's bytes, since FLAC has the picture stream copied. A
            // cover that cannot be extracted leaves the text empty and does not fail the track.
            if (target.codec == CompressionCodec::opus && probe.cover_stream >= 0)
                cover = extract_cover(ffmpeg_, source, probe, stop).value_or(std::string());
            const EncodeCommand command = encode_command(target, source, names.temp, probe, cover);
            // Probing and cover extraction are done by now, so a slot is held for little more than
            // the encoder itself.
            if (!take_encode_slot(index)) {
                remove_temp();
                return std::nullopt; // stopped while waiting: not an attempt
            }
            ToolRun run;
            {
                // Gives the slot back at the end of this block, also when something throws. The
                // check of the result comes after it, so the next encoder can already run beside
                // it.
                struct Release {
                    Run& run;
                    std::size_t index;
                    ~Release() { run.give_encode_slot(index); }
                } release{*this, index};
                report_progress(index, record, target.method, source_bytes);
                run = run_tool(ffmpeg_, command.arguments, {options_.timeout_ms, stop, command.input, {}});
            }
            // Asked before the other outcomes: a child ended by a cancel has no normal exit and
            // would otherwise be recorded as a failed attempt.
            if (run.cancelled) {
                remove_temp();
                return std::nullopt; // not an attempt
            }
            if (run.timed_out)
                throw std::runtime_error("ffmpeg time-out after " + std::to_string(options_.timeout_ms / 1000) + " s");
            if (!run.started) throw std::runtime_error(run.err.empty() ? "ffmpeg could not start" : run.err);
            if (run.exit_code != 0) {
                const std::string text = trim(run.err.empty() ? run.out : run.err);
                throw std::runtime_error(text.empty() ? "ffmpeg failed" : text);
            }
            const std::uint64_t temp_bytes = vel::file_size(names.temp);
            info.result_bytes = temp_bytes;
            // At least 2 percent must be gained: from 10,000,000 bytes the result has to be below
            // 9,800,000. This is settled before the check, which would have to decode the whole
            // file.
            if (temp_bytes == 0 || static_cast<double>(temp_bytes) >= 0.98 * static_cast<double>(source_bytes)) {
                remove_temp();
                finished.kind = Finished::no_saving;
                finished.update.fields = no_saving_fields(info);
                return finished;
            }
            // A result already made is proven even after a cancel: only the
            // encoders are stopped at once.
            const ResultCheck check = check_result(ffmpeg_, names.temp, source, probe, progress_seconds(run.out),
                                                   options_.timeout_ms, [this] { return abort_.load(); });
            // Comes before check.ok, because a check broken off by the abort says nothing about
            // the result and must not be recorded as a failure.
            if (abort_.load()) {
                remove_temp();
                return std::nullopt;
            }
            if (!check.ok) throw std::runtime_error(check.error);
            std::error_code ec;
            // The final name is given only to a result that passed its check; a run killed before
            // this leaves at most a temporary file.
            fs::rename(names.temp, names.target, ec);
            if (ec) throw std::runtime_error("cannot rename " + path_to_utf8(names.temp) + ": " + ec.message());
            fault_point("compression: result in place");
            finished.kind = Finished::kept;
            finished.result_bytes = temp_bytes;
            finished.update.result = names.target;
            finished.update.delete_source = in_cache;
            finished.update.fields = compressed_fields(info, record);
            if (path_inside(resolved(names.target), tracks_dir_))
                finished.result_in_tracks = static_cast<double>(temp_bytes);
            if (in_cache && path_inside(resolved(source), tracks_dir_))
                finished.source_in_tracks = static_cast<double>(source_bytes);
            return finished;
        } catch (const std::exception& error) {
            remove_temp();
            // The message goes into the record's fields as well as the log, so the failed attempt
            // is part of what gets committed.
            info.error = error.what();
            finished.kind = Finished::failed;
            finished.update.fields = failure_fields(info);
            append_app_log("Komprimierung fehlgeschlagen: " + path_to_utf8(source) + ": " + info.error);
            return finished;
        }
    }

    // The children end on the caller's cancel and when the run is aborted.
    bool should_stop() const { return cancelled() || abort_.load(); }

    // Encoders start in target order (largest first): a track takes a slot
    // only once every track before it has taken one or left without.
    bool take_encode_slot(std::size_t index)
    {
        std::unique_lock lock(mutex_);
        while (encode_slots_ == 0 || next_to_encode_ != index) {
            if (should_stop()) return false;
            // The wait is limited because a cancel notifies nobody and has to be asked for. It
            // also lets the next track in line notice its turn, as taking a slot below sends no
            // notification.
            slot_free_.wait_for(lock, std::chrono::milliseconds(100));
        }
        // The wait may have ended just as the run was stopped; no new encoder is to start then.
        if (should_stop()) return false;
        --encode_slots_;
        pass_locked(index);
        return true;
    }

    // Needs mutex_ held by the caller. next_to_encode_ moves over all marked tracks at once: if 0
    // and 2 have passed it stands at 1, and when 1 passes it jumps to 3. Marking a track twice
    // changes nothing.
    void pass_locked(std::size_t index)
    {
        if (index >= passed_.size()) return;
        passed_[index] = true;
        while (next_to_encode_ < passed_.size() && passed_[next_to_encode_]) ++next_to_encode_;
    }

    // A track that leaves before its encoder lets the next one go.
    void pass(std::size_t index)
    {
        {
            std::lock_guard lock(mutex_);
            pass_locked(index);
        }
        slot_free_.notify_all();
    }

    // Ends the encoder phase of a track. encoder_ended_ tells work() that before_encoder_end_ has
    // already been lowered for it; without that mark the counter would drop twice.
    void give_encode_slot(std::size_t index)
    {
        {
            std::lock_guard lock(mutex_);
            ++encode_slots_;
            ++encoded_;
            encoder_ended_[index] = true;
            --before_encoder_end_;
        }
        slot_free_.notify_all();
    }

    // Not resized during the run, so workers can hold references to its records without a lock.
    std::vector<Json> targets_;
    std::optional<double> target_mb_;
    // This and the options are references: the caller's objects must outlive the run.
    const CompressionProgress& progress_;
    const CompressionRunOptions& options_;
    fs::path ffmpeg_;
    std::optional<fs::path> ffprobe_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point last_commit_{};
    fs::path tracks_dir_;
    const fs::path catalog_path_ = paths().catalog; // the working folder the run belongs to

    std::mutex mutex_;
    std::condition_variable changed_;
    std::condition_variable slot_free_;
    int encode_slots_ = 1;
    // The elements of a vector<bool> share bytes, so even writes to different tracks need mutex_.
    std::vector<bool> passed_;     // tracks past the point of taking a slot
    std::size_t next_to_encode_ = 0;
    std::size_t encoded_ = 0;      // encoder runs finished
    std::vector<bool> encoder_ended_;
    std::size_t before_encoder_end_ = 0; // tracks started whose encoder has not ended
    std::size_t next_ = 0;
    std::size_t completed_ = 0;
    int workers_done_ = 0;
    int workers_ = 0;
    std::optional<Clock::time_point> all_done_at_; // the last worker ended
    // Only keeps further tracks from starting. Ending the children and checks under way is the
    // part of abort_.
    bool stop_ = false;
    double tracks_bytes_ = 0;
    // Names stay reserved until the run ends, also those of tracks that failed.
    std::set<fs::path> taken_;
    std::deque<Finished> queue_;
    // Changed by the coordinating thread alone and therefore used without mutex_.
    CompressionRunResult result_;

    std::mutex progress_mutex_;
    // Atomic because the stop callbacks of running children read it without a lock.
    std::atomic<bool> abort_{false};
};

} // namespace

// Failures to lock, to read the catalog or to find ffmpeg come back in `error` with nothing
// compressed. The lock is held until the function returns, so it also covers the last commit and
// the deletion of sources.
CompressionRunResult compress_records_by_keys(const std::vector<std::string>& keys, std::optional<double> target_mb,
                                              const CompressionProgress& progress, bool force,
                                              const CompressionRunOptions& options)
{
    const Clock::time_point called = Clock::now();
    CompressionRunResult result;
    // One run at a time over a working folder, also from another program:
    // what a run finds half-written is then a killed run's leftover.
    std::optional<FileLock> run_lock;
    try {
        run_lock.emplace(paths().cache_dir / ".compression.lock", 2000);
    } catch (const std::exception& error) {
        result.error = std::string("another compression run is going on (") + error.what() + ")";
        return result;
    }

    const std::unordered_set<std::string> wanted(keys.begin(), keys.end());
    std::vector<Json> chosen;
    std::optional<Json> document;
    // Records given by the caller are used in place of reading the catalog file. In both cases the
    // chosen ones are copied, and keys that match no record are passed over.
    if (options.records) {
        for (const Json& record : *options.records)
            if (record.is_object() && wanted.count(record_identity(record))) chosen.push_back(record);
    } else {
        const Clock::time_point reading = Clock::now();
        CatalogRead read = CatalogFile(paths().catalog).read(false);
        result.times.catalog_read = seconds_since(reading);
        if (!read.document) {
            result.error = read.missing ? "catalog not found: " + path_to_utf8(paths().catalog) : read.error;
            return result;
        }
        document = std::move(read.document);
        const Json& records = field(*document, "records");
        if (records.is_array())
            for (const Json& record : records)
                if (record.is_object() && wanted.count(record_identity(record))) chosen.push_back(record);
    }
    std::vector<Json> targets = compression_candidates(chosen, force);
    // Set before ffmpeg is looked for, so the caller learns the number of tracks even when the run
    // cannot start.
    result.targets = static_cast<int>(targets.size());

    const std::optional<fs::path> ffmpeg = options.ffmpeg ? options.ffmpeg : find_ffmpeg();
    if (!ffmpeg) {
        result.error = "ffmpeg not found";
        return result;
    }
    // Optional, unlike ffmpeg: a run without it goes on with less knowledge of its sources.
    const std::optional<fs::path> ffprobe = options.ffprobe ? options.ffprobe : find_ffprobe();

    // Writes straight to the catalog file and serves when the caller brings no catalog of its own.
    CatalogFileCompression direct;
    CompressionCatalog& catalog = options.catalog ? *options.catalog : direct;
    const int targets_count = result.targets;
    Run run(std::move(targets), target_mb, progress, options, *ffmpeg, ffprobe);
    const CompressionRunResult counted = run.go(catalog, std::move(document));
    // Takes over the counts alone. The other members follow one by one, because `result` already
    // holds the number of targets and the reading time, which the run does not know.
    static_cast<CompressionCounts&>(result) = counted;
    result.targets = targets_count;
    result.cancelled = counted.cancelled;
    result.error = counted.error;
    // Put aside because the assignment of the run's times would overwrite it.
    const double read_time = result.times.catalog_read;
    result.times = counted.times;
    result.times.catalog_read = read_time;
    result.times.total = seconds_since(called);
    return result;
}

} // namespace vel
