#include "core/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vel {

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
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto run = [&] {
        for (;;) {
            const std::size_t range = next.fetch_add(1, std::memory_order_relaxed);
            const std::size_t begin = range * step;
            if (begin >= count) return;
            try {
                body(begin, std::min(count, begin + step));
            } catch (...) {
                std::lock_guard lock(failure_mutex);
                if (!failure) failure = std::current_exception();
            }
        }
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
    if (failure) std::rethrow_exception(failure);
}

} // namespace vel
