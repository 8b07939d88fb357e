#pragma once
// Internal: the per-record work of the reports, shared out over a few
// threads while the caller waits (the records are only read).

#include "core/json.h"
#include "core/parallel_for.h"

#include <string>
#include <vector>

namespace vel::detail {

// body(i, record) for every record that is there.
template <class Body>
void each_record(const RecordList& records, Body body)
{
    parallel_for(records.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            if ((i - begin) % 64 == 0) reserve_thread_heap();
            if (records[i]) body(i, *records[i]);
        }
    });
}

// One row per entry of `items`, in order: make(k, items[k]).
template <class Item, class Make>
std::vector<std::vector<std::string>> rows_for(const std::vector<Item>& items, Make make)
{
    std::vector<std::vector<std::string>> rows(items.size());
    parallel_for(items.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            if ((k - begin) % 64 == 0) reserve_thread_heap();
            rows[k] = make(k, items[k]);
        }
    });
    return rows;
}

} // namespace vel::detail
