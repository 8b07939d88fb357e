#pragma once
// Substring search over the long, concatenated index texts of the filter.

#include <cstddef>
#include <string>
#include <string_view>

namespace vel {

// First position >= from where `needle` (not empty) occurs in `hay`, or
// std::string::npos. Same answers as hay.find(needle, from), faster on long
// texts. A view of part of a text searches just that part.
std::size_t find_substring(std::string_view hay, std::size_t from, std::string_view needle);

} // namespace vel
