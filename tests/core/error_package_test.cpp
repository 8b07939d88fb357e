// The error package: what it plans to hold (and leaves out), the archive as
// unzipped again, the home folder replaced in its texts, and a failed write
// that leaves nothing behind.

#include "core/error_package.h"

#include "core/atomic_file.h"
#include "core/text.h"
#include "core/version.h"
#include "core/zip_archive.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace vel {
namespace {

using test::read_text_file;
using test::TempDir;
using test::write_text_file;

// Keeps the order of the plan, since the tests check the order of the members as well as their
// names.
std::vector<std::string> names_of(const std::vector<ErrorPackageMember>& members)
{
    std::vector<std::string> out;
    for (const auto& member : members) out.push_back(member.name);
    return out;
}

std::vector<std::string> names_of(const std::vector<ErrorPackageSkip>& skips)
{
    std::vector<std::string> out;
    for (const auto& skip : skips) out.push_back(skip.name);
    return out;
}

// A directory iterator promises no order, so the names are sorted to make two listings of the same
// folder comparable.
std::vector<std::string> files_in(const fs::path& dir)
{
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.push_back(path_to_utf8(entry.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
}

// The home folder counts only when a path starts with it and the folder name ends there.
// "/home/anna" and "/home/ann.old" go on with the name, and in "/srv/backup/home/ann" the match
// sits in the middle of another path, so those stay. A quote, "=", ";" or blank in front may start
// a path.
TEST(MaskHomeFolder, ReplacesTheHomeFolderOnlyAsAWholePathPart)
{
    const std::string home = "/home/ann";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/home/ann/Music/a.mp3", "~/Music/a.mp3"},
        {"root: /home/ann", "root: ~"},
        {"\"local_path\": \"/home/ann/x\", \"b\": \"/home/ann\"", "\"local_path\": \"~/x\", \"b\": \"~\""},
        {"/home/anna/x", "/home/anna/x"},
        {"/home/ann.old/x", "/home/ann.old/x"},
        {"/srv/backup/home/ann/x", "/srv/backup/home/ann/x"},
        {"file=/home/ann/a;/home/ann/b", "file=~/a;~/b"},
        {"nothing here", "nothing here"},
    };
    for (const auto& [text, masked] : cases) EXPECT_EQ(mask_home_folder(text, home), masked) << text;
    // A slash at the end of the home folder makes no difference: the result is "~/x", not "~x".
    EXPECT_EQ(mask_home_folder("/home/ann/x", "/home/ann/"), "~/x");
    // A home of "/" or none would turn every path into "~".
    EXPECT_EQ(mask_home_folder("/etc/x", "/"), "/etc/x");
    EXPECT_EQ(mask_home_folder("/etc/x", ""), "/etc/x");
}

// Gives each test a fresh working folder inside a made-up home in a temporary folder. The real
// home of the user plays no part, because the tests pass this one to the plan themselves.
class ErrorPackage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set first, because the catalog and the files written below carry this path in their
        // text.
        home = path_to_utf8(dir / "home" / "ann");
        root = test::make_working_folder(dir / "home" / "ann" / "Velmora",
                                         test::catalog_of({Json{{"track_id", "a"}, {"local_path", home + "/Music/a.mp3"}}}));
        write_text_file(paths().app_log, "2026-06-04 10:00:00 | Start in " + home + "/Velmora\n");
        write_text_file(paths().settings, "{\"last_folder\": \"" + home + "/Music\"}");
        write_text_file(paths().curation, "{\"tracks\": {}}");
        // Binary: stored as it is even though the home folder is in it.
        sqlite_bytes = std::string("SQLite format 3\0", 16) + home + "/Music/a.mp3";
        write_text_file(paths().cache_dir / "music_library.sqlite", sqlite_bytes);
        // A track in the music folder, there to show that audio does not get into the package: no
        // expected member list names it.
        write_text_file(paths().tracks_dir / "a.mp3", "audio");
    }

    TempDir dir;
    std::string home;
    fs::path root;
    // The bytes of the made-up database, kept for comparison with the archive. The text is built
    // with an explicit length of 16, as otherwise it would stop before the zero byte in the
    // header.
    std::string sqlite_bytes;
};

TEST_F(ErrorPackage, HoldsTheProgramsFilesWithTheHomeFolderReplaced)
{
    // These two lie in the working folder but are to be reported as left out, so that the user
    // sees they are not sent along.
    write_text_file(root / "versionen.txt", "private notes");
    write_text_file(root / "NEXT_CHAT_PROMPT.md", "private prompt");

    const ErrorPackagePlan plan = plan_error_package(paths(), 1, home);
    EXPECT_EQ(names_of(plan.members),
              (std::vector<std::string>{"system_info.json", "velmora_app.log", "music_library.json",
                                        "music_library_curation.json", "velmora_settings.json", "music_library.sqlite"}));
    EXPECT_EQ(names_of(plan.left_out), (std::vector<std::string>{"versionen.txt", "NEXT_CHAT_PROMPT.md"}));
    // The size is that of the file on disk, before the replacement. The stored log is shorter,
    // because "~" takes the place of the whole home path.
    EXPECT_EQ(plan.members[1].size, fs::file_size(paths().app_log));
    EXPECT_EQ(plan.target.parent_path(), paths().cache_dir);
    // The name carries date and time, so its pattern is checked and not its value.
    EXPECT_TRUE(std::regex_match(path_to_utf8(plan.target.filename()),
                                 std::regex(R"(velmora_error_package_\d{8}_\d{6}\.zip)")));
    // Planning writes nothing.
    EXPECT_FALSE(fs::exists(plan.target));

    // The question before writing names every member with its size and
    // what is left out.
    const std::string listing = error_package_listing(plan, "en");
    for (const char* name : {"system_info.json", "velmora_app.log", "music_library.sqlite", "versionen.txt"})
        EXPECT_TRUE(contains(listing, name)) << listing;
    EXPECT_TRUE(contains(listing, "(" + std::to_string(sqlite_bytes.size()) + " bytes)")) << listing;

    const ErrorPackageResult result = write_error_package(plan);
    EXPECT_EQ(result.path, plan.target);
    ZipReader zip(result.path);
    std::vector<std::string> members;
    for (const ZipMember& member : zip.members()) members.push_back(member.name);
    // The archive holds what was planned, in the same order, with nothing added at writing time.
    EXPECT_EQ(members, names_of(plan.members));
    // find gives a null pointer for a name that is not in the archive, so this helper is meant for
    // the planned names compared just above.
    auto text = [&](const char* name) { return zip.read(*zip.find(name), 1 << 24); };

    const auto info = parse_json(text("system_info.json"));
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["app"], "Velmora");
    EXPECT_EQ((*info)["version"], APP_VERSION);
    EXPECT_EQ((*info)["build"], APP_BUILD);
    // The record count is the number handed to the plan.
    EXPECT_EQ((*info)["records"], 1);
    EXPECT_EQ((*info)["root"], "~/Velmora");
    EXPECT_TRUE(std::regex_match((*info)["created"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
    // Checks the raw text, since parsing would hide whether the file is indented for reading.
    EXPECT_TRUE(contains(text("system_info.json"), "\n  \"app\": \"Velmora\""));

    EXPECT_EQ(text("velmora_app.log"), "2026-06-04 10:00:00 | Start in ~/Velmora\n");
    const auto catalog = parse_json(text("music_library.json"));
    ASSERT_TRUE(catalog) << "still valid JSON after the replacement";
    EXPECT_EQ((*catalog)["records"][0]["local_path"], "~/Music/a.mp3");
    EXPECT_EQ(text("velmora_settings.json"), "{\"last_folder\": \"~/Music\"}");
    // Replacing text inside a database would shift its bytes and break it, so it must come back
    // byte for byte, home folder included.
    EXPECT_EQ(text("music_library.sqlite"), sqlite_bytes);
    for (const char* member : {"system_info.json", "velmora_app.log", "music_library.json", "velmora_settings.json"})
        EXPECT_FALSE(contains(text(member), home)) << member;
}

// Covers both moments of checking: links and foreign files found while planning, and a file
// swapped for a link between planning and writing.
TEST_F(ErrorPackage, LeavesOutLinksAndFilesOfOthers)
{
    // A link in the cache folder could point at anything on the disk.
    write_text_file(dir / "elsewhere" / "secret.txt", "secret");
    fs::remove(paths().settings);
    fs::create_symlink(dir / "elsewhere" / "secret.txt", paths().settings);
    // Remembers whether the change of owner worked, because the expected lists below depend on it.
    // Without root the curation file stays a normal member.
    bool chowned = false;
#ifndef _WIN32
    // Only root can give a file away; others skip that half.
    if (::geteuid() == 0) chowned = ::chown(paths().curation.c_str(), 65534, 65534) == 0;
#endif
    // A file that does not exist is neither a member nor left out, so the log is in none of the
    // expected lists.
    fs::remove(paths().app_log);

    const ErrorPackagePlan plan = plan_error_package(paths(), 1, home);
    std::vector<std::string> expected_members = {"system_info.json", "music_library.json"};
    if (!chowned) expected_members.push_back("music_library_curation.json");
    expected_members.push_back("music_library.sqlite");
    EXPECT_EQ(names_of(plan.members), expected_members);
    // Files left out are listed in the order in which they would have been packed, curation before
    // settings.
    std::vector<std::string> expected_left = {};
    if (chowned) expected_left.push_back("music_library_curation.json");
    expected_left.push_back("velmora_settings.json");
    EXPECT_EQ(names_of(plan.left_out), expected_left);
    for (const auto& skip : plan.left_out) {
        EXPECT_EQ(skip.reason, skip.name == "velmora_settings.json" ? "a link" : "owned by another user");
    }

    // A file turned into a link after the plan is still left out.
    fs::remove(paths().catalog);
    fs::create_symlink(dir / "elsewhere" / "secret.txt", paths().catalog);
    const ErrorPackageResult result = write_error_package(plan);
    ZipReader zip(result.path);
    EXPECT_EQ(zip.find("music_library.json"), nullptr);
    EXPECT_EQ(zip.find("velmora_settings.json"), nullptr);
    // The names alone would not show a link that was followed under another name, so the content
    // of each member is searched too.
    for (const ZipMember& member : zip.members())
        EXPECT_FALSE(contains(zip.read(member, 1 << 20), "secret")) << member.name;
    // What is dropped during writing comes last in the list of the result.
    EXPECT_EQ(names_of(result.left_out).back(), "music_library.json");
}

#ifndef _WIN32
// A write that runs out of room (a file size limit stands in for a full
// disk) throws and leaves neither the archive nor a temporary file.
TEST_F(ErrorPackage, FailedWriteThrowsAndLeavesNothing)
{
    // 256 KiB of pseudo-random bytes hardly shrink when packed, so the archive is sure to pass the
    // 64 KiB limit. The fixed start value makes each run the same, and the unsigned arithmetic
    // wraps around by definition.
    std::string noise;
    std::uint32_t x = 12345;
    for (int i = 0; i < 256 * 1024; ++i) noise += static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    write_text_file(paths().app_log, noise);
    const ErrorPackagePlan plan = plan_error_package(paths(), 1, home);
    // Taken right before the write, so that any file left over from it shows up as a difference.
    const std::vector<std::string> before = files_in(paths().cache_dir);

    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Crossing the limit raises this signal, which by default ends the process. Ignored, it lets
    // the write call return an error that the code can report.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without special rights.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    // The limit holds for the whole process. The exception is caught here so that limit and
    // handler are restored before anything is checked or reported.
    try {
        write_error_package(plan);
    } catch (const std::exception& e) {
        error = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Put back after the limit, so the signal stays ignored for as long as the low limit is in
    // force.
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(error.empty()) << "the write should have failed";
    EXPECT_EQ(files_in(paths().cache_dir), before);
}
#endif

} // namespace
} // namespace vel
