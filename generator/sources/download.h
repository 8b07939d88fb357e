#pragma once
// Downloads of audio files: names the generator makes itself, retries with
// back-off, and a small pool that runs several downloads at once with at most
// a few per host.

#include "core/http_client.h"

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace gen {

// "<slug of the title>-<10 hex digits of the track id's SHA-1><extension>".
// The slug keeps ASCII letters and digits (lower case) and turns every other
// run of characters into one "-", at most 48 characters; an empty slug reads
// "track". `extension` must be one of the known audio extensions (else
// ".bin"), so nothing from the remote side decides a path.
std::string local_track_name(std::string_view title, std::string_view track_id, std::string_view extension);

struct DownloadRequest {
    std::string url;
    std::filesystem::path target;
    std::uint64_t max_bytes = 0;
    std::string label; // for progress lines
    // The target already holds this file, downloaded completely by an
    // earlier run: nothing is fetched, and no host slot is taken.
    bool already_there = false;
};

struct DownloadResult {
    bool ok = false;
    int attempts = 0;
    vel::HttpDownload last;
};

struct RetryPolicy {
    int attempts = 3;
    int backoff_ms = 500; // doubles per attempt
};

using ProgressFn = std::function<void(const std::string&)>;

// One download with retries: network errors, time-outs, truncated bodies,
// 429 and 5xx are tried again; a 4xx or a body over the cap is final.
DownloadResult download_with_retries(const DownloadRequest& request, const vel::HttpOptions& http,
                                     const RetryPolicy& policy, const ProgressFn& progress);

// Runs jobs on a fixed set of threads (QThreads, so child processes started
// by the follow-up work have an event dispatcher). A job's download holds one of its
// host's slots; `then` runs afterwards on the same thread, outside the slot
// (analysis does not keep the host busy).
class DownloadPool {
public:
    DownloadPool(vel::HttpOptions http, RetryPolicy policy, int threads, int per_host, ProgressFn progress);
    ~DownloadPool(); // finishes the queued jobs, then joins
    DownloadPool(const DownloadPool&) = delete;
    DownloadPool& operator=(const DownloadPool&) = delete;

    void submit(DownloadRequest request, std::function<void(DownloadResult)> then);
    // Forgets the jobs that have not started (a stopped run); returns how many.
    std::size_t drop_queued();
    // Highest number of downloads that ran at once per host (for tests and benches).
    int peak_per_host() const { return peak_.load(); }

private:
    struct Job {
        DownloadRequest request;
        std::string host;
        std::function<void(DownloadResult)> then;
    };
    void worker();

    vel::HttpOptions http_;
    RetryPolicy policy_;
    int per_host_;
    ProgressFn progress_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Job> queue_;
    std::map<std::string, int> active_;
    bool stopping_ = false;
    std::atomic<int> peak_{0};
    std::vector<QThread*> threads_;
};

} // namespace gen
