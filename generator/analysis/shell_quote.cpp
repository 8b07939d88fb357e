/*
 * Builds command lines for copying from separate words: each is quoted by the rules of the build
 * platform and joined with blanks, and the ffmpeg line goes through the same path.
 */
#include "analysis/shell_quote.h"

#include <filesystem>

namespace gen {

std::string shell_quote(std::string_view word)
{
#ifdef _WIN32
    if (!word.empty() && word.find_first_of(" \t\"&|<>^%()!,;=") == std::string_view::npos)
        return std::string(word);
    std::string out = "\"";
    for (char c : word) {
        if (c == '"')
            out += "\"\"";
        else
            out += c;
    }
    return out + "\"";
#else
    static constexpr std::string_view safe =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=./:,@%";
    // An empty word has to be quoted, or it would vanish from the line.
    if (!word.empty() && word.find_first_not_of(safe) == std::string_view::npos)
        return std::string(word);
    std::string out = "'";
    for (char c : word) {
        // Nothing can be escaped inside single quotes, so the string is closed, an escaped quote
        // added and the string reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
#endif
}

std::string shell_command_line(const std::vector<std::string>& words)
{
    std::string out;
    for (const auto& w : words) {
        if (!out.empty())
            out += ' ';
        out += shell_quote(w);
    }
    return out;
}

std::string video_command_line(const std::string& audio_path)
{
    std::filesystem::path p(audio_path);
    // Drops the directory and the last extension: music/song.mp3 gives song_video.mp4, relative to
    // the shell's current directory.
    std::string stem = p.stem().string();
    if (stem.empty())
        stem = "track";
    if (stem[0] == '-')
        stem = "./" + stem;
    // A leading "-" would read as an option.
    const std::string input = (!audio_path.empty() && audio_path[0] == '-') ? "./" + audio_path : audio_path;
    // The color source has no end of its own, so -shortest is what stops the video with the audio.
    return shell_command_line({"ffmpeg", "-f", "lavfi", "-i", "color=c=black:s=1280x720:r=25", "-i", input, "-shortest",
                               "-c:v", "libx264", "-tune", "stillimage", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a",
                               "192k", stem + "_video.mp4"});
}

} // namespace gen
