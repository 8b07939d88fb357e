/*
 * Names local audio files, downloads with retries, and runs downloads in parallel with a limit per
 * host. submit() queues a job under its host key; a worker takes the first job whose host has a
 * free slot, downloads it without holding the lock, gives the slot back and then runs the job's
 * callback. queue_, active_ and stopping_ are shared by the threads and guarded by mutex_, with
 * cv_ waking workers when one of them changes in their favour.
 */
#include "sources/download.h"

#include "core/text.h"
#include "sources/source.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace gen {

// The hash of the track id keeps two tracks with the same title apart, and the same three inputs
// give the same name again in a later run.
std::string local_track_name(std::string_view title, std::string_view track_id, std::string_view extension)
{
    std::string slug;
    bool dash = false;
    for (const char ch : title) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80 && std::isalnum(c)) {
            // A dash is written when the next letter or digit arrives, so none leads the slug. The
            // bytes of a non-ASCII letter count as separators: "Café del Mar" becomes
            // "caf-del-mar".
            if (dash && !slug.empty()) slug += '-';
            dash = false;
            if (slug.size() >= 48) break;
            slug += static_cast<char>(std::tolower(c));
        } else {
            dash = true;
        }
    }
    // A pending dash can bring a slug of 48 to 49 before the loop breaks. At 47 it leaves a dash
    // as the last character, which the next loop removes.
    if (slug.size() > 48) slug.resize(48);
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    if (slug.empty()) slug = "track";
    // The "x" gives the bare extension a file stem, so it can be checked like a full file name.
    std::string ext = known_audio_extension(std::string("x") + std::string(extension));
    if (ext.empty()) ext = ".bin";
    return slug + "-" + vel::sha1_hex(track_id).substr(0, 10) + ext;
}

namespace {

bool retryable(const vel::HttpDownload& d)
{
    switch (d.error) {
    case vel::HttpError::network:
    case vel::HttpError::timeout:
    case vel::HttpError::incomplete:
        return true;
    case vel::HttpError::none:
        // A response arrived here but was not accepted. A 404 would repeat itself, so it is final,
        // while 429, 5xx and a missing status may pass.
        return d.status == 429 || d.status >= 500 || d.status == 0;
    default:
        return false;
    }
}

} // namespace

DownloadResult download_with_retries(const DownloadRequest& request, const vel::HttpOptions& http,
                                     const RetryPolicy& policy, const ProgressFn& progress)
{
    DownloadResult result;
    const int attempts = std::max(1, policy.attempts);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        result.attempts = attempt;
        result.last = vel::http_download(request.url, request.target, request.max_bytes, http);
        if (result.last.ok()) {
            result.ok = true;
            return result;
        }
        if (!retryable(result.last) || attempt == attempts || (http.cancel && http.cancel->load())) break;
        // With the default 500 ms the waits are 500 and then 1000. Retry-After can lengthen a wait
        // but not shorten it, and counts for at most 30 seconds.
        int wait = policy.backoff_ms * (1 << (attempt - 1));
        const auto ra = result.last.headers.find("retry-after");
        if (ra != result.last.headers.end()) {
            char* end = nullptr;
            const double s = std::strtod(ra->second.c_str(), &end);
            if (end != ra->second.c_str() && s >= 0) wait = std::max(wait, static_cast<int>(std::min(s, 30.0) * 1000));
        }
        if (progress)
            progress("download retry " + std::to_string(attempt + 1) + "/" + std::to_string(attempts) + " after "
                     + result.last.describe() + ": " + request.label);
        sleep_ms(wait);
    }
    return result;
}

DownloadPool::DownloadPool(vel::HttpOptions http, RetryPolicy policy, int threads, int per_host, ProgressFn progress)
    : http_(std::move(http)), policy_(policy), per_host_(std::max(1, per_host)), progress_(std::move(progress))
{
    // Threads start in the body, when the members that worker() uses have been initialised.
    for (int i = 0; i < std::max(1, threads); ++i) {
        QThread* t = QThread::create([this] { worker(); });
        t->start();
        threads_.push_back(t);
    }
}

// Workers leave once the queue is empty, so this blocks until the remaining jobs and their
// callbacks are done. Whatever the callbacks refer to must live that long; drop_queued()
// beforehand shortens the wait.
DownloadPool::~DownloadPool()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (QThread* t : threads_) {
        t->wait();
        delete t;
    }
}

void DownloadPool::submit(DownloadRequest request, std::function<void(DownloadResult)> then)
{
    {
        std::lock_guard lock(mutex_);
        std::string host = vel::url_host_key(request.url);
        queue_.push_back(Job{std::move(request), std::move(host), std::move(then)});
    }
    cv_.notify_all();
}

// The callbacks of dropped jobs are never called, so a caller that counts completions has to
// subtract the returned number.
std::size_t DownloadPool::drop_queued()
{
    std::lock_guard lock(mutex_);
    const std::size_t n = queue_.size();
    queue_.clear();
    return n;
}

void DownloadPool::worker()
{
    while (true) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            std::deque<Job>::iterator it;
            cv_.wait(lock, [&] {
                // Searching past jobs of busy hosts keeps one host from holding up the rest: with
                // two slots per host and jobs A, A, A, B, the job for B starts third.
                it = std::find_if(queue_.begin(), queue_.end(),
                                  [&](const Job& j) { return j.request.already_there || active_[j.host] < per_host_; });
                return it != queue_.end() || (stopping_ && queue_.empty());
            });
            if (it == queue_.end()) return;
            job = std::move(*it);
            queue_.erase(it);
            if (!job.request.already_there) {
                // The slot is taken under the same lock that found it free, so two workers cannot
                // both take the last one.
                const int now = ++active_[job.host];
                int peak = peak_.load();
                while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
                }
            }
        }
        DownloadResult result;
        if (job.request.already_there) {
            result.ok = true;
        } else {
            result = download_with_retries(job.request, http_, policy_, progress_);
            {
                std::lock_guard lock(mutex_);
                --active_[job.host];
            }
            // Jobs passed over because this host was full may now be eligible.
            cv_.notify_all();
        }
        // No lock is held here, so the callback may call submit() itself.
        if (job.then) job.then(std::move(result));
    }
}

} // namespace gen
