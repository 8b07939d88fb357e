#pragma once
// SIGTERM and SIGINT ask a run to stop: the handlers only raise a flag, and
// the run finishes the catalog merge it is in, merges what it has accepted,
// and exits with 128 + the signal number. Transfers and analyses watch the
// flag, so they end within a fraction of a second.

#include <atomic>

namespace gen {

// Installs the handlers (once; later calls do nothing).
void install_stop_handlers();

bool stop_requested();
// The flag itself, for code that polls it (HTTP transfers, decoding).
const std::atomic<bool>* stop_flag();
// 128 + the signal that asked to stop (143 for SIGTERM, 130 for SIGINT).
int stopped_exit_code();

// For tests: raise the flag as a signal would.
void request_stop(int signal_number);

} // namespace gen
