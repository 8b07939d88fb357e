#pragma once
// Substring search over the long, concatenated index texts of the filter.

#include <cstddef>
#include <string>

namespace vel {

// First position >= from where `needle` (not empty) occurs in `hay`, or
// std::string::npos. Same answers as hay.find(needle, from), faster on long
// texts.
std::size_t find_substring(const std::string& hay, std::size_t from, const std::string& needle);

} // namespace vel
