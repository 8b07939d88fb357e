#pragma once
// Finding FFmpeg's programs and the calls several Parts share.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vel {

std::optional<std::filesystem::path> find_ffplay();
std::optional<std::filesystem::path> find_ffmpeg();
std::optional<std::filesystem::path> find_ffprobe();

// Ends every ffplay process of this user (the platform's process killer).
// Tests replace it with set_ffplay_killer so real processes are never ended by name.
void kill_ffplay_processes();
void set_ffplay_killer(std::function<void()> killer); // empty: the real one

std::vector<std::string> ffmpeg_hwaccels();

} // namespace vel
