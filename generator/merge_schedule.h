#pragma once
// When a run puts what it has so far into the catalog: every few records or
// seconds, so a stopped or killed run loses little, but never so often that
// merging (the whole catalog read and written under its lock) takes more
// than a fifth of the time.

#include <chrono>
#include <cstddef>
#include <optional>

namespace gen {

class MergeSchedule {
public:
    using Clock = std::chrono::steady_clock;

    explicit MergeSchedule(std::size_t batch = 4, Clock::duration wait = std::chrono::seconds(2))
        : batch_(batch), wait_(wait)
    {
    }

    // Call whenever records join the pending ones.
    void pending(std::size_t count, Clock::time_point now = Clock::now())
    {
        if (count > 0 && !waiting_) {
            waiting_ = true;
            first_pending_ = now;
        }
    }

    bool due(std::size_t count, Clock::time_point now = Clock::now()) const
    {
        if (count == 0) return false;
        if (last_end_ && now - *last_end_ < 4 * last_took_) return false;
        return count >= batch_ || (waiting_ && now - first_pending_ >= wait_);
    }

    // A merge ended (whether it succeeded or not: a failed one is tried
    // again on the same terms).
    void merged(Clock::duration took, std::size_t still_pending, Clock::time_point now = Clock::now())
    {
        last_took_ = took;
        last_end_ = now;
        waiting_ = still_pending > 0;
        first_pending_ = now;
    }

private:
    std::size_t batch_;
    Clock::duration wait_;
    bool waiting_ = false;
    Clock::time_point first_pending_{};
    Clock::duration last_took_{};
    std::optional<Clock::time_point> last_end_;
};

} // namespace gen
