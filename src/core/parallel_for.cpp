#include "core/parallel_for.h"

#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vel {

namespace {

// Hands out the numbers [0, count) in turn to every thread that asks, and
// keeps the first exception a call of the body throws.
class Turns {
public:
    explicit Turns(std::size_t count) : count_(count) {}

    // Runs body(i) for numbers taken in turn until none is left.
    void take(const std::function<void(std::size_t)>& body)
    {
        for (;;) {
            const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
            if (i >= count_) return;
            try {
                body(i);
            } catch (...) {
                const std::lock_guard lock(failure_mutex_);
                if (!failure_) failure_ = std::current_exception();
            }
        }
    }

    void rethrow() const
    {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    const std::size_t count_;
    std::atomic<std::size_t> next_{0};
    std::exception_ptr failure_;
    std::mutex failure_mutex_;
};

} // namespace

std::size_t worker_count()
{
    const unsigned hardware = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(hardware == 0 ? 1 : hardware, 1, 8);
}

void reserve_thread_heap()
{
    constexpr std::size_t STEP = 64 * 1024;
    void* volatile block = std::malloc(STEP);
    std::free(block);
}

void parallel_for(std::size_t count, const std::function<void(std::size_t begin, std::size_t end)>& body,
                  std::size_t min_chunk)
{
    if (count == 0) return;
    min_chunk = std::max<std::size_t>(min_chunk, 1);
    const std::size_t threads = std::min(worker_count(), (count + min_chunk - 1) / min_chunk);
    if (threads <= 1) {
        body(0, count);
        return;
    }
    // More ranges than threads, taken in turn, so one slow range (records
    // whose files are looked up on disk) does not hold up the rest.
    const std::size_t ranges = std::min(threads * 8, (count + min_chunk - 1) / min_chunk);
    const std::size_t step = (count + ranges - 1) / ranges;
    Turns turns(ranges);
    auto run = [&] {
        turns.take([&](std::size_t range) {
            const std::size_t begin = range * step;
            if (begin < count) body(begin, std::min(count, begin + step));
        });
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(run);
        } catch (const std::system_error&) {
            break; // no more threads to be had: the ones running share the work
        }
    }
    run();
    for (auto& helper : helpers) helper.join();
    turns.rethrow();
}

void run_parts(QThreadPool& pool, std::size_t parts, const std::function<void(std::size_t part)>& body)
{
    if (parts == 0) return;
    Turns turns(parts);
    // Only helpers that got a thread at once are waited for; the calling
    // thread takes whatever parts nobody else took.
    QSemaphore finished;
    int helpers = 0;
    const int wanted = static_cast<int>(std::min<std::size_t>(parts - 1, std::size_t(std::max(0, pool.maxThreadCount()))));
    for (int i = 0; i < wanted; ++i) {
        if (!pool.tryStart([&] {
                turns.take(body);
                finished.release();
            }))
            break;
        ++helpers;
    }
    turns.take(body);
    finished.acquire(helpers);
    turns.rethrow();
}

} // namespace vel
