/*
 * Lists the child processes of a given process by reading the stat files under /proc. One helper
 * walks the numeric directories and keeps the entries whose parent matches; the public functions
 * copy its result, one of them filtered by name and state. Processes may come and go during the
 * walk, so the list is a snapshot, and it is empty where /proc does not exist.
 */
#include "platform/process_list.h"

#include <QCoreApplication>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vel {

namespace {

struct StatLine {
    ProcessEntry entry;
    char state = '?';
};

// /proc/<pid>/stat: "pid (comm) state ppid ..."; comm may hold spaces and
// parentheses, so the last ')' ends it.
bool read_stat(const std::filesystem::path& file, StatLine& out)
{
    std::ifstream in(file);
    std::string line;
    // A process may end between the directory listing and this open; it is then skipped like an
    // unreadable entry.
    if (!in || !std::getline(in, line))
        return false;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    try {
        // stoll() stops at the blank before the parenthesis. From "42 (a (b)) S 7" come pid 42,
        // name "a (b)", state S and parent 7.
        out.entry.pid = std::stoll(line.substr(0, open));
    } catch (...) {
        return false;
    }
    out.entry.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    rest >> out.state >> out.entry.parent_pid;
    return static_cast<bool>(rest);
}

std::vector<StatLine> children(long long parent_pid)
{
    if (parent_pid == 0)
        parent_pid = QCoreApplication::applicationPid();
    std::vector<StatLine> result;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only directories named by digits alone are processes; others, such as "self", are passed
        // over.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        StatLine stat;
        if (read_stat(it->path() / "stat", stat) && stat.entry.parent_pid == parent_pid)
            result.push_back(stat);
    }
    return result;
}

} // namespace

std::vector<ProcessEntry> child_processes(long long parent_pid)
{
    std::vector<ProcessEntry> result;
    for (const auto& stat : children(parent_pid))
        result.push_back(stat.entry);
    return result;
}

std::vector<ProcessEntry> live_children_named(const std::string& name, long long parent_pid)
{
    std::vector<ProcessEntry> result;
    // Z marks a process that has ended but was not yet collected by its parent, X a dead one.
    // Linux shortens a program's name here to 15 characters, so a longer name finds nothing.
    for (const auto& stat : children(parent_pid))
        if (stat.entry.name == name && stat.state != 'Z' && stat.state != 'X')
            result.push_back(stat.entry);
    return result;
}

} // namespace vel
