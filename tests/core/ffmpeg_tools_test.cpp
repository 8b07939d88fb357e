/*
 * Checks how the ffmpeg programs are found and asked, mostly with small shell scripts in their
 * place, so that the results do not depend on the machine. The scripts go into the working folder
 * or into a folder that PATH is pointed at for one test. The tests that need a real ffmpeg skip
 * themselves when none is found. The last test swaps the process-wide function that stops ffplay
 * and has to clear it again.
 */
#include "core/ffmpeg_tools.h"

#include "core/paths.h"
#include "core/text.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vel {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::write_text_file;

// The owner's execute bit matters: without it the script could not be started as a program.
void write_script(const fs::path& path, const std::string& body)
{
    write_text_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
}

// "bin" is a search path the tests fill themselves, and "empty_bin" one that hides installed
// programs.
class FfmpegToolsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = test::make_working_folder(dir / "root");
        fs::create_directories(dir / "bin");
        fs::create_directories(dir / "empty_bin");
    }
    TempDir dir;
    fs::path root;
};

// The lookups are repeated after each change on disk, so a remembered answer would fail here. Each
// program is looked up on its own: ffplay in the working folder does not draw ffmpeg there.
TEST_F(FfmpegToolsTest, WorkingFolderFirstThenSearchPathAskedAnewEachTime)
{
    ScopedEnv path("PATH", (dir / "bin").string());
    EXPECT_EQ(find_ffplay(), std::nullopt);
    write_script(dir / "bin/ffplay", "exit 0\n");
    write_script(dir / "bin/ffmpeg", "exit 0\n");
    EXPECT_EQ(find_ffplay(), dir / "bin/ffplay");
    EXPECT_EQ(find_ffmpeg(), dir / "bin/ffmpeg");
    write_script(root / "ffplay", "exit 0\n");
    EXPECT_EQ(find_ffplay(), root / "ffplay");
    EXPECT_EQ(find_ffmpeg(), dir / "bin/ffmpeg");
    fs::remove(root / "ffplay");
    fs::create_directories(root / "ffplay"); // a folder of that name is no program
    EXPECT_EQ(find_ffplay(), dir / "bin/ffplay");
    EXPECT_EQ(find_ffprobe(), std::nullopt);
}

// The script writes its arguments to the current folder, so finding args.txt in the root proves
// where it was started. Lines from both output streams count, blanks and "\r" are trimmed, and
// empty lines and those starting with "hardware" in any case are dropped. Exit code 1 does not
// discard the list.
TEST_F(FfmpegToolsTest, HwaccelsParsesMergedOutputInTheWorkingFolder)
{
    ScopedEnv path("PATH", (dir / "empty_bin").string());
    write_script(root / "ffmpeg",
                 "printf '%s\\n' \"$@\" > \"$PWD/args.txt\"\n"
                 "echo 'Hardware acceleration methods:'\n"
                 "echo '  vdpau  '\n"
                 "echo ''\n"
                 "echo 'cuda' 1>&2\n"
                 "echo 'HARDWARE noise'\n"
                 "printf '\\tvaapi\\r\\n'\n"
                 "exit 1\n");
    EXPECT_EQ(ffmpeg_hwaccels(), (std::vector<std::string>{"vdpau", "cuda", "vaapi"}));
    EXPECT_EQ(test::read_text_file(root / "args.txt"), "-hide_banner\n-hwaccels\n");
}

TEST_F(FfmpegToolsTest, HwaccelsEmptyWithoutFfmpeg)
{
    ScopedEnv path("PATH", (dir / "empty_bin").string());
    EXPECT_TRUE(ffmpeg_hwaccels().empty());
    write_script(root / "ffmpeg", "kill -9 $$\n"); // crashes instead of answering
    EXPECT_TRUE(ffmpeg_hwaccels().empty());
}

// The methods differ between machines, so only the form of each entry is checked.
TEST_F(FfmpegToolsTest, HwaccelsOfTheInstalledFfmpeg)
{
    if (!find_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    for (const std::string& method : ffmpeg_hwaccels()) {
        EXPECT_FALSE(method.empty());
        EXPECT_EQ(trim(method), method);
        EXPECT_FALSE(to_lower(method).starts_with("hardware")) << method;
    }
}

TEST(TestAudioHelper, MakesAToneOfTheAskedLength)
{
    if (!find_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    // Nothing here creates "sub", so the helper has to.
    ASSERT_TRUE(test::make_test_audio(dir / "sub/tone.wav", 1.0, 440, 22050));
    // 16-bit mono PCM: two bytes per sample plus a small header.
    const auto size = fs::file_size(dir / "sub/tone.wav");
    // 1 second * 22050 samples * 2 bytes = 44100 bytes.
    EXPECT_GE(size, 44100u);
    EXPECT_LT(size, 44100u + 512u);
    EXPECT_FALSE(test::make_test_audio(dir / "tone.not_a_format", 1.0));
}

TEST(FfplayKillerTest, ReplaceableAndNeverThrows)
{
    int calls = 0;
    set_ffplay_killer([&calls] { ++calls; });
    kill_ffplay_processes();
    kill_ffplay_processes();
    EXPECT_EQ(calls, 2);
    // Also replaces the function above, which holds a reference to the local counter and must not
    // outlive this test.
    set_ffplay_killer([] { throw std::runtime_error("no such program"); });
    EXPECT_NO_THROW(kill_ffplay_processes());
    // Leaves no throwing function behind for later tests in the same process.
    set_ffplay_killer({});
}

} // namespace
} // namespace vel
