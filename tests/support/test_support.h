#pragma once
// Small helpers shared by every test program. Keep this header stable: other
// test folders include it.
//
//   TempDir dir;                               // removed when it goes out of scope
//   fs::path root = make_working_folder(dir.path() / "root");
//   // root/assets/music_cache/music_library.json exists; paths() points at root
//   ASSERT_TRUE(make_test_audio(paths().tracks_dir / "tone.wav", 1.5));
//   ASSERT_TRUE(wait_until([&] { return dialogs->count("error") == 1; }, 5000));

#include "core/json.h"

#include <QTemporaryDir>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vel::test {

namespace fs = std::filesystem;

// A fresh temporary folder (links resolved), deleted with its contents.
class TempDir {
public:
    TempDir();
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& relative) const { return path_ / relative; }

private:
    QTemporaryDir dir_;
    fs::path path_;
};

// Sets (or with nullopt removes) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The catalog make_working_folder writes by default: no records.
Json empty_catalog();

// A catalog holding these records, with its track count.
Json catalog_of(std::vector<Json> records);

// Creates <root>/assets/music_cache, writes `catalog` as music_library.json
// there (nothing when nullopt, so the folder lacks the validity marker) and
// calls configure_paths(root). Returns the resolved root.
fs::path make_working_folder(const fs::path& root, const std::optional<Json>& catalog = empty_catalog());

// Writes `text` to `path` as it is (creating parent folders); throws on failure.
void write_text_file(const fs::path& path, std::string_view text);
// The whole file, or "" when it cannot be read.
std::string read_text_file(const fs::path& path);

// Runs the event loop until `done` holds (true) or `timeout_ms` passed
// (false). For waits inside GoogleTest bodies, where QTRY_* cannot be used:
// ASSERT_TRUE(wait_until(...)). Returns as soon as the condition holds, so
// the limit can be generous: only a failing test waits it out.
bool wait_until(const std::function<bool()>& done, int timeout_ms);

// Makes a short mono sine tone with `ffmpeg -f lavfi`; the container follows
// the file extension (.wav, .mp3, .ogg, .flac, ...). False when ffmpeg fails.
bool make_test_audio(const fs::path& path, double seconds = 1.0, int frequency_hz = 440, int sample_rate = 22050);

} // namespace vel::test
