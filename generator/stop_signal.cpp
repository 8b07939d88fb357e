#include "stop_signal.h"

#include <csignal>

namespace gen {

namespace {

std::atomic<bool> stop{false};
std::atomic<int> signal_seen{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

extern "C" void on_stop_signal(int signal_number)
{
    // Only lock-free atomics here: this runs inside the signal handler.
    signal_seen.store(signal_number);
    stop.store(true);
}

} // namespace

void install_stop_handlers()
{
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        // Interrupted reads and writes carry on; the flag is polled.
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
        return true;
    }();
    (void)installed;
}

bool stop_requested() { return stop.load(); }

const std::atomic<bool>* stop_flag() { return &stop; }

int stopped_exit_code()
{
    const int s = signal_seen.load();
    return 128 + (s > 0 ? s : SIGTERM);
}

void request_stop(int signal_number) { on_stop_signal(signal_number); }

} // namespace gen
