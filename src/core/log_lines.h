#pragma once
// The application log as lines for the log window: the whole file read once
// and split into line offsets (a 50 MB log in well under a second), so a view
// shows any line without copying the file into a text document.

#include "core/json.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

class LogLines {
public:
    LogLines() = default;
    // Takes the bytes as they are; a final line without "\n" counts, a
    // trailing "\n" opens no empty line, and "\r" before "\n" is dropped.
    explicit LogLines(std::string bytes);

    std::size_t size() const { return starts_.size(); }
    bool empty() const { return starts_.empty(); }
    std::string_view line(std::size_t index) const;
    // The number of the line with the most bytes (0 when empty).
    std::size_t longest_line() const { return longest_; }
    std::size_t byte_size() const { return bytes_.size(); }
    // Lines `first` .. `last` (inclusive) joined by "\n" (for copying).
    std::string text(std::size_t first, std::size_t last) const;

private:
    std::string bytes_;
    std::vector<std::uint64_t> starts_;
    std::size_t longest_ = 0;
};

struct LogRead {
    LogLines lines;
    std::string error; // the file could not be read (then no lines)
};

// The whole file; a missing or unreadable file gives no lines and the error.
LogRead read_log_lines(const fs::path& file);

} // namespace vel
