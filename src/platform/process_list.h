#pragma once
// A look at the process table: which processes a given process started.
// Used to make sure no ffplay outlives stop or close.

#include <string>
#include <vector>

namespace vel {

struct ProcessEntry {
    long long pid = 0;
    long long parent_pid = 0;
    std::string name; // the program's short name (Linux: comm)
};

// Every process whose parent is `parent_pid` (0 = this process). Empty where
// the process table cannot be read.
std::vector<ProcessEntry> child_processes(long long parent_pid = 0);

// Children of `parent_pid` (0 = this process) named `name`, zombies excluded.
std::vector<ProcessEntry> live_children_named(const std::string& name, long long parent_pid = 0);

} // namespace vel
