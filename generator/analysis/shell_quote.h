#pragma once
// Quoting of words for command lines that the user copies into a shell.

#include <string>
#include <string_view>
#include <vector>

namespace gen {

// One word, quoted for the platform's usual shell when needed: POSIX single
// quotes (with '\'' for an embedded quote), or cmd.exe double quotes on Windows.
std::string shell_quote(std::string_view word);

// Words joined by blanks, each quoted as needed.
std::string shell_command_line(const std::vector<std::string>& words);

// The ready-made ffmpeg line that turns a track into a video with a plain
// background (shown as video_cli), output named after the audio file.
std::string video_command_line(const std::string& audio_path);

} // namespace gen
