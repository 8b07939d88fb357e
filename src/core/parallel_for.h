#pragma once
// Work on independent items split over a few threads, for the per-record
// steps of a catalog load (build, runtime fields, aliases, search texts).
// The calling thread takes part and the call returns when every range is
// done; nothing outlives it.

#include <cstddef>
#include <functional>

class QThreadPool;

namespace vel {

// Calls body(begin, end) for consecutive ranges covering [0, count), on up
// to worker_count() threads; ranges hold at least `min_chunk` items, so a
// small count stays on the calling thread. The first exception thrown by a
// range is rethrown here after all threads have finished.
void parallel_for(std::size_t count, const std::function<void(std::size_t begin, std::size_t end)>& body,
                  std::size_t min_chunk = 256);

// Calls body(part) for every part in [0, parts): on the calling thread and
// on those of `pool`'s threads that are free at once (a pool kept between
// calls saves starting threads each time, as a search on every key needs).
// Returns when every part is done; the first exception is rethrown here.
void run_parts(QThreadPool& pool, std::size_t parts, const std::function<void(std::size_t part)>& body);

// For loops that allocate much on a worker thread: call every few
// kilobytes' worth of allocations. A thread's own malloc heap grows by the
// few pages each new allocation lacks, one mprotect call each, and those
// calls wait on the page faults of every other thread (building 50,000
// records on eight threads made 39,000 such calls and spent a third of its
// time in them). Taking a block and giving it back at once leaves the heap
// that much larger (below the trim threshold the memory stays with it), so
// what follows fits without growing it page by page.
void reserve_thread_heap();

// Threads parallel_for uses at most (the machine's, capped at 8: past that
// the allocator and the memory bus, not the cores, set the pace).
std::size_t worker_count();

} // namespace vel
