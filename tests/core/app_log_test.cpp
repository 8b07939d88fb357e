#include "core/app_log.h"

#include "core/paths.h"
#include "core/text.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <thread>

namespace vel {
namespace {

using test::read_text_file;
using test::TempDir;

TEST(AppLogTest, AppendsOneTimedLineAndCreatesTheFolder)
{
    TempDir dir;
    const fs::path root = test::make_working_folder(dir / "root");
    fs::remove_all(paths().cache_dir);
    append_app_log("Backup erstellt: /x/Größe.zip");
    append_app_log("second");
    const auto lines = split_lines(read_text_file(paths().app_log));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| Backup erstellt: /x/Größe\.zip)")))
        << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" | second"));
    EXPECT_TRUE(read_text_file(paths().app_log).ends_with("second\n"));
}

TEST(AppLogTest, UnwritableLogIsIgnored)
{
    TempDir dir;
    test::write_text_file(dir / "root/assets/music_cache", "a file, not a folder");
    configure_paths(dir / "root");
    EXPECT_NO_THROW(append_app_log("lost"));
}

TEST(AppLogTest, LinesFromManyThreadsStayWhole)
{
    TempDir dir;
    test::make_working_folder(dir / "root");
    constexpr int threads = 8;
    constexpr int per_thread = 400;
    const std::string padding(300, 'x'); // long lines make torn writes likely if unserialised
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &padding] {
            for (int n = 0; n < per_thread; ++n)
                append_app_log("t" + std::to_string(t) + " n" + std::to_string(n) + " " + padding + " end");
        });
    }
    for (auto& w : workers) w.join();

    const auto lines = split_lines(read_text_file(paths().app_log));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * per_thread));
    const std::regex whole(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| t(\d+) n(\d+) x{300} end)");
    std::map<std::pair<int, int>, int> seen;
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line.substr(0, 80);
        ++seen[{std::stoi(m[1]), std::stoi(m[2])}];
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * per_thread));
    for (const auto& [key, count] : seen) EXPECT_EQ(count, 1);
}

} // namespace
} // namespace vel
