/*
 * Finds, downloads and analyses new tracks until the wanted number is accepted, the sources run
 * dry or a stop is requested. One loop takes candidates from the sources in turn, filters them on
 * their metadata and hands the rest to a download pool. Each job downloads and analyses one file
 * and puts the result in a queue, which the loop empties to accept or reject tracks. Counters,
 * known tracks and file names are touched by the loop alone; only the queue is shared with the
 * jobs and needs the mutex. The function returns after the jobs it still counts have reported
 * back.
 */
#include "search/search_loop.h"

#include "core/formats.h"
#include "core/paths.h"
#include "core/record.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <chrono>
#include <optional>
#include <system_error>

namespace gen {

void KnownTracks::add(const vel::Json& record)
{
    for (auto& a : vel::record_identity_aliases(record)) aliases_.insert(std::move(a));
}

// One shared alias is enough: if a stored record had aliases a and b, a record with b and c is
// known. This lets the same track be recognised when only part of its identity agrees.
bool KnownTracks::known(const vel::Json& record) const
{
    for (const auto& a : vel::record_identity_aliases(record))
        if (aliases_.count(a)) return true;
    return false;
}

// Shapes a candidate like a record, so it can be compared with the known tracks before anything is
// downloaded.
vel::Json candidate_identity(const Candidate& c)
{
    return vel::Json{{"track_id", c.track_id}, {"title", c.title}, {"creator", c.creator}, {"page_url", c.page_url}};
}

// The candidate's fields are set first and the analysis only fills keys that are still absent. An
// analysis with a "title" and a "duration" of 42 therefore adds the duration but cannot replace
// the title, licence or path. An analysis that is no object adds nothing.
vel::Json build_record(const Candidate& c, const std::string& local_path, const vel::Json& analysis,
                       const std::string& added_at)
{
    vel::Json r = vel::Json::object();
    r["track_id"] = c.track_id;
    r["title"] = c.title;
    r["creator"] = c.creator;
    r["source"] = c.source;
    r["page_url"] = c.page_url;
    r["download_url"] = c.download_url;
    r["local_path"] = local_path;
    r["keywords"] = c.keywords;
    r["license"] = c.licence.name;
    r["license_url"] = c.licence.url;
    r["license_notice"] = licence_notice(c.licence, c.title, c.creator, c.source, c.page_url);
    r["added_at"] = added_at;
    r["downloaded_at"] = added_at;
    r["is_new"] = true;
    if (analysis.is_object()) {
        for (const auto& [key, value] : analysis.items())
            if (!r.contains(key)) r[key] = value;
    }
    return r;
}

namespace {

// A download (and its analysis) that came back from the pool.
struct Finished {
    Candidate candidate;
    std::filesystem::path file;   // the download as it lies now
    std::filesystem::path target; // its final name in the tracks folder
    DownloadResult download;
    vel::Json analysis;
};

void remove_quietly(const std::filesystem::path& p)
{
    std::error_code ec;
    std::filesystem::remove(p, ec);
}

} // namespace

SearchResult run_search(std::vector<std::unique_ptr<CandidateSource>>& sources, KnownTracks& known,
                        const SearchSettings& settings, Reporter& reporter)
{
    SearchResult result;
    if (settings.wanted <= 0 || sources.empty()) return result;

    // Declared before the pool, so that they are destroyed after it: the jobs hold references to
    // all three.
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Finished> finished;

    AnalysisOptions aopts = settings.analysis;
    if (!aopts.cancel) aopts.cancel = settings.stop;
    aopts.min_duration = settings.min_duration;
    aopts.loopable_min_duration = settings.loopable_min_duration;

    std::optional<DownloadPool> pool;
    pool.emplace(settings.download_http, settings.retry, settings.download_threads, settings.per_host,
                 [&reporter](const std::string& line) { reporter.progress(line); });

    std::unordered_set<std::string> taken = settings.taken_paths;
    std::map<std::string, std::uintmax_t> reusable = settings.reusable;
    const auto stopping = [&] { return settings.stop && settings.stop->load(); };
    int& accepted = result.accepted;
    int in_flight = 0;
    std::size_t rows_printed = 0;
    std::vector<bool> active(sources.size(), true);
    std::size_t turn = 0;

    auto label_of = [](const Candidate& c) { return c.source + " - " + one_line(c.title); };

    // Runs on the loop's side, outside the lock. The count drops first, whatever the outcome,
    // because the waiting loops end only when it reaches 0. A failed or rejected track stays in
    // the known ones and is not tried again in this run.
    auto handle = [&](Finished f) {
        --in_flight;
        const std::string label = label_of(f.candidate);
        if (!f.download.ok) {
            if (f.download.last.error == vel::HttpError::cancelled) {
                reporter.progress("download stopped: " + label);
                return;
            }
            reporter.progress("download failed (" + f.download.last.describe() + ", " + std::to_string(f.download.attempts)
                              + (f.download.attempts == 1 ? " attempt" : " attempts") + "): " + label);
            return;
        }
        const std::string status = vel::string_field(f.analysis, "analysis_status");
        // Has to come before the rejection below, which deletes the file.
        if ((status == "failed" || !f.analysis.is_object()) && stopping()) {
            // Cut short by the stop (the signal may have ended ffmpeg too):
            // no verdict, and the complete download is the next run's.
            reporter.progress("analysis stopped, download kept for the next run: " + label);
            return;
        }
        if (status == "failed" || !f.analysis.is_object()) {
            reporter.progress("rejected unreadable audio (" + one_line(vel::string_field(f.analysis, "analysis_error"), 160)
                              + "): " + label);
            remove_quietly(f.file);
            return;
        }
        // The measured length decides here; the check before the download saw only what the source
        // stated, if anything. With a minimum of 10, a file measured at 8.5 seconds is deleted
        // even if 12 were promised. A missing duration is shown as 0.
        const auto duration = vel::numeric_json(vel::field(f.analysis, "duration"));
        if (!duration || *duration < settings.min_duration) {
            reporter.progress("rejected too short (" + seconds_text(duration.value_or(0)) + " < " + seconds_text(settings.min_duration)
                              + "): " + label);
            remove_quietly(f.file);
            return;
        }
        // The record names the final path even while the file still lies in the staging folder;
        // f.file goes along separately so that the receiver knows where it is now.
        vel::Json record = build_record(f.candidate, vel::relative_to_root(f.target), f.analysis, vel::local_now_text());
        known.add(record);
        ++accepted;
        reporter.line("accepted new track: " + label);
        if (settings.accepted) {
            settings.accepted(std::move(record), f.file);
        } else {
            result.records.push_back(std::move(record));
            result.files.push_back(f.file);
        }
    };

    auto tick = [&] {
        if (settings.tick) settings.tick();
    };

    // With block set, waits until at least one result is there, waking every 200 ms to run the
    // tick with the lock released, so periodic work goes on during long downloads. The queue is
    // swapped out under the lock and handled after it, so finishing jobs are not held up by the
    // handling.
    auto drain = [&](bool block) {
        std::deque<Finished> batch;
        {
            std::unique_lock lock(mutex);
            while (block && finished.empty()) {
                if (cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return !finished.empty(); })) break;
                lock.unlock();
                tick();
                lock.lock();
            }
            batch.swap(finished);
        }
        for (auto& f : batch) handle(std::move(f));
        tick();
    };

    auto print_rows = [&] {
        std::size_t rows = 0;
        for (const auto& s : sources) rows += s->rows();
        if (rows != rows_printed) {
            rows_printed = rows;
            reporter.line("candidate metadata rows: " + std::to_string(rows));
        }
    };

    while (accepted < settings.wanted && !stopping()) {
        drain(false);
        if (accepted >= settings.wanted || stopping()) break;
        // Never more downloads running than tracks still missing: no file is fetched in vain.
        const int room = std::min(settings.wanted - accepted, settings.max_in_flight);
        // Keeps accepted plus in_flight from exceeding wanted. With 10 wanted, 7 accepted and a
        // limit of 8, room is 3, so a fourth download waits for a result. max_in_flight has to be
        // at least 1, or this would wait for a job that was never submitted.
        if (in_flight >= room) {
            drain(true);
            continue;
        }
        // Sources take turns, so each contributes while both have candidates.
        std::optional<std::size_t> pick;
        // Starts at the source after the one used last and wraps around: with two sources and turn
        // at 1, it tries 1, then 0. Exhausted ones are passed over.
        for (std::size_t k = 0; k < sources.size(); ++k) {
            const std::size_t i = (turn + k) % sources.size();
            if (active[i]) {
                pick = i;
                break;
            }
        }
        // Running jobs may still bring tracks after the sources are exhausted, so the loop ends
        // only when none is left.
        if (!pick) {
            if (in_flight == 0) break;
            drain(true);
            continue;
        }
        turn = *pick + 1;
        CandidateSource& source = *sources[*pick];
        std::optional<Candidate> c = source.next();
        print_rows();
        if (!c) {
            active[*pick] = false;
            if (!source.failure().empty()) result.failures.push_back(std::string(source.name()) + ": " + source.failure());
            continue;
        }
        const std::string label = label_of(*c);
        const vel::Json identity = candidate_identity(*c);
        if (known.known(identity)) {
            reporter.progress("skipped known track: " + label);
            continue;
        }
        // This and the next two checks come before the identity is marked as known, so a candidate
        // refused here does not block another archive's offer of the same track. Size and length
        // are tested only when the source states them; the size limit also goes into the request.
        if (!c->licence.accepted) {
            reporter.progress("rejected " + c->licence.reason + ": " + label);
            continue;
        }
        if (c->size_bytes && *c->size_bytes > settings.max_bytes) {
            reporter.progress("rejected too large (" + mb_text(static_cast<double>(*c->size_bytes)) + " > "
                              + mb_text(static_cast<double>(settings.max_bytes)) + "): " + label);
            continue;
        }
        if (c->duration && *c->duration < settings.min_duration) {
            reporter.progress("rejected too short (" + seconds_text(*c->duration) + " < " + seconds_text(settings.min_duration) + "): " + label);
            continue;
        }
        // Taken now, so the other archive or a later page cannot offer it again in this run.
        known.add(identity);
        std::filesystem::path target = settings.tracks_dir / local_track_name(c->title, c->track_id, c->extension);
        // A name already in use gets a new one from the id with "#2", then "#3" and so on. The
        // result is reserved at once, before the file exists, so the next candidate cannot be
        // given the same path.
        for (int k = 2; taken.count(vel::relative_to_root(target)); ++k)
            target = settings.tracks_dir / local_track_name(c->title, c->track_id + "#" + std::to_string(k), c->extension);
        taken.insert(vel::relative_to_root(target));
        const std::filesystem::path file = settings.staging_dir.empty() ? target : settings.staging_dir / target.filename();
        DownloadRequest request{c->download_url, file, settings.max_bytes, label};
        if (const auto kept = reusable.find(vel::path_to_utf8(target.filename())); kept != reusable.end() && !settings.staging_dir.empty()) {
            // The same remote file (its name carries the track id) came in
            // whole before a kill; a size that does not fit means another file.
            const bool fits = kept->second > 0 && kept->second <= settings.max_bytes
                && (!c->size_bytes || *c->size_bytes == kept->second);
            // If 5 MB were kept but the source states 6 MB, the old file is deleted and the
            // download starts afresh. Either way the entry is erased, so it is used once at most.
            if (fits) {
                request.already_there = true;
            } else {
                remove_quietly(file);
            }
            reusable.erase(kept);
        }
        ++in_flight;
        if (request.already_there) {
            ++result.downloads_reused;
            reporter.progress("download reused (complete from an earlier run): " + label);
        } else {
            ++result.downloads_started;
            reporter.progress("download started: " + label);
        }
        // The request and label were built before the candidate is moved into the job. The job
        // refers to the queue, mutex and condition variable by reference, so this function must
        // not return while one is running.
        pool->submit(std::move(request), [&, cand = std::move(*c), file, target, aopts](DownloadResult dl) mutable {
            Finished f{std::move(cand), file, target, std::move(dl), vel::Json()};
            if (f.download.ok) {
                const vel::Json metadata{{"title", f.candidate.title},
                                         {"creator", f.candidate.creator},
                                         {"keywords", f.candidate.keywords},
                                         {"description", f.candidate.description},
                                         {"local_path", vel::relative_to_root(target)}};
                try {
                    f.analysis = analyze_local_file(file, metadata, aopts);
                } catch (const std::exception& e) {
                    // The loop waits for every job, so a failure must come back as a result.
                    f.analysis = vel::Json{{"analysis_status", "failed"}, {"analysis_error", e.what()}};
                }
            }
            {
                std::lock_guard lock(mutex);
                finished.push_back(std::move(f));
            }
            cv.notify_all();
        });
    }
    if (stopping()) {
        // Jobs that have not started never will; running ones see the flag.
        in_flight -= static_cast<int>(pool->drop_queued());
        result.stopped = true;
    }
    while (in_flight > 0) drain(true);
    // Read before the reset, which destroys the pool.
    result.peak_per_host = pool->peak_per_host();
    pool.reset();
    for (const auto& s : sources) result.any_source_reached = result.any_source_reached || s->reached();
    return result;
}

} // namespace gen
