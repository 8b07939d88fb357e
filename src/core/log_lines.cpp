/*
 * Keeps a byte buffer together with the start offset of each line, so a line is cut out as a view
 * when it is asked for. The constructor fills the offsets in one pass, line() takes a line's end
 * from the next offset, and text() joins such lines into a new string. Views from line() point
 * into this object's buffer and must not outlive it.
 */
#include "core/log_lines.h"

#include <cstring>

namespace vel {

LogLines::LogLines(std::string bytes) : bytes_(std::move(bytes))
{
    const char* data = bytes_.data();
    const std::size_t size = bytes_.size();
    // Roughly one line per 80 bytes saves most regrowth of the offsets.
    starts_.reserve(size / 80 + 1);
    std::size_t longest_bytes = 0;
    std::size_t pos = 0;
    while (pos < size) {
        const void* found = std::memchr(data + pos, '\n', size - pos);
        const std::size_t end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : size;
        // Strictly greater, so the first of equally long lines wins.
        if (end - pos > longest_bytes) {
            longest_bytes = end - pos;
            longest_ = starts_.size();
        }
        starts_.push_back(pos);
        pos = end + 1;
    }
}

std::string_view LogLines::line(std::size_t index) const
{
    if (index >= starts_.size()) return {};
    const std::size_t start = starts_[index];
    const bool last = index + 1 == starts_.size();
    std::size_t end = last ? bytes_.size() : starts_[index + 1] - 1;
    // The last line may or may not end in "\n"; any line may end in "\r\n".
    if (last && end > start && bytes_[end - 1] == '\n') --end;
    if (end > start && bytes_[end - 1] == '\r') --end;
    return std::string_view(bytes_).substr(start, end - start);
}

std::string LogLines::text(std::size_t first, std::size_t last) const
{
    std::string out;
    for (std::size_t i = first; i <= last && i < starts_.size(); ++i) {
        if (i > first) out += '\n';
        out += line(i);
    }
    return out;
}

LogRead read_log_lines(const fs::path& file)
{
    LogRead result;
    auto bytes = read_file_bytes(file, &result.error);
    if (!bytes) return result;
    result.error.clear();
    result.lines = LogLines(std::move(*bytes));
    return result;
}

} // namespace vel
