#include "core/snapshots.h"

#include "core/paths.h"
#include "core/record.h"
#include "core/text.h"
#include "core/zip_archive.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <regex>

namespace vel {
namespace {

using test::read_text_file;
using test::TempDir;
using test::write_text_file;

std::vector<std::string> member_names(const fs::path& archive)
{
    ZipReader reader(archive);
    std::vector<std::string> names;
    for (const auto& member : reader.members()) names.push_back(member.name);
    return names;
}

std::string member_text(const fs::path& archive, const std::string& name)
{
    ZipReader reader(archive);
    const ZipMember* member = reader.find(name);
    if (!member) return "<missing>";
    return reader.read(*member, 1 << 26);
}

std::vector<fs::path> zips_in(const fs::path& folder)
{
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".zip") out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> log_lines() { return split_lines(read_text_file(paths().app_log)); }

class SnapshotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = test::make_working_folder(dir / "root", test::catalog_of({Json{{"track_id", "a"}, {"title", "One"}}}));
        cache = paths().cache_dir;
    }
    void TearDown() override { ASSERT_TRUE(wait_for_archive_writes(20000)); }

    TempDir dir;
    fs::path root;
    fs::path cache;
};

// ---- names and reasons ----

TEST(SnapshotNames, SafeReason)
{
    struct Case {
        std::string reason;
        std::string safe;
    };
    const std::vector<Case> cases{
        {"manual", "manual"},
        {"before snapshot/restore", "before_snapshot_restore"},
        {"", "snapshot"},
        {std::string(50, 'x'), std::string(40, 'x')},
        // Letters and digits of any script stay; the cut counts characters.
        {"Grüße-Ωμέγα_٣", "Grüße-Ωμέγα_٣"},
        {"../../etc/passwd", "______etc_passwd"},
        {std::string(39, 'a') + "ü" + "zzz", std::string(39, 'a') + "ü"},
        {"a\tb\nc.d", "a_b_c_d"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_snapshot_reason(c.reason), c.safe) << c.reason;
    EXPECT_EQ(snapshot_archive_name("20240102_030405", "x y"), "catalog_20240102_030405_x_y.zip");
    EXPECT_EQ(backup_archive_name("20240102_030405"), "velmora_backup_20240102_030405.zip");
}

// ---- create_catalog_snapshot ----

TEST_F(SnapshotTest, HoldsTheMembersThatExistInOrderAndLogsThePath)
{
    write_text_file(cache / "music_library.html", "<html>");
    write_text_file(cache / "velmora_settings.json", "{}");
    write_text_file(cache / "music_library.sqlite", "db");
    write_text_file(cache / "unrelated.txt", "no");
    const auto path = create_catalog_snapshot("manual");
    ASSERT_TRUE(path);
    ASSERT_TRUE(wait_for_archive_writes(20000));
    EXPECT_EQ(path->parent_path(), paths().snapshots_dir);
    EXPECT_TRUE(std::regex_match(path_to_utf8(path->filename()), std::regex(R"(catalog_\d{8}_\d{6}_manual\.zip)")));
    EXPECT_EQ(member_names(*path), (std::vector<std::string>{"music_library.json", "music_library.sqlite",
                                                             "velmora_settings.json", "music_library.html"}));
    EXPECT_EQ(member_text(*path, "music_library.json"), read_text_file(paths().catalog));
    const auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(ends_with(lines.back(), " | Katalog-Snapshot: " + path_to_utf8(*path))) << lines.back();
}

TEST_F(SnapshotTest, HoldsTheFilesAsTheyWereAtTheCall)
{
    const std::string before = read_text_file(paths().catalog);
    const auto path = create_catalog_snapshot("builder");
    ASSERT_TRUE(path);
    // The caller goes on to rewrite the catalog at once.
    write_text_file(paths().catalog, R"({"records": []})");
    ASSERT_TRUE(wait_for_archive_writes(20000));
    EXPECT_EQ(member_text(*path, "music_library.json"), before);
}

TEST_F(SnapshotTest, NeverOverwritesAnotherSnapshot)
{
    // Same reason, same second (the names differ at most by the stamp, which
    // then differs too: the check below holds either way).
    std::vector<fs::path> made;
    for (int i = 0; i < 4; ++i) {
        write_text_file(paths().catalog, R"({"records": [], "n": )" + std::to_string(i) + "}");
        const auto path = create_catalog_snapshot("manual");
        ASSERT_TRUE(path);
        made.push_back(*path);
    }
    ASSERT_TRUE(wait_for_archive_writes(20000));
    std::set<fs::path> unique(made.begin(), made.end());
    EXPECT_EQ(unique.size(), made.size());
    EXPECT_EQ(zips_in(paths().snapshots_dir).size(), made.size());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(member_text(made[i], "music_library.json"), R"({"records": [], "n": )" + std::to_string(i) + "}");
    for (const auto& path : made)
        EXPECT_TRUE(std::regex_match(path_to_utf8(path.filename()),
                                     std::regex(R"(catalog_\d{8}_\d{6}_manual(_[2-4])?\.zip)")))
            << path;
}

TEST_F(SnapshotTest, ATakenOrPendingNameGetsTheNextNumber)
{
    const fs::path folder = dir / "names";
    fs::create_directories(folder);
    write_text_file(folder / "catalog_x_manual.zip", "taken");
    const fs::path second = reserve_archive_path(folder, "catalog_x_manual.zip");
    EXPECT_EQ(second, folder / "catalog_x_manual_2.zip");
    // Not on the disk yet, but handed out: the next one must not take it.
    const fs::path third = reserve_archive_path(folder, "catalog_x_manual.zip");
    EXPECT_EQ(third, folder / "catalog_x_manual_3.zip");
    release_archive_path(second);
    EXPECT_EQ(reserve_archive_path(folder, "catalog_x_manual.zip"), second);
    release_archive_path(second);
    release_archive_path(third);
}

TEST_F(SnapshotTest, AnUnwritableFolderGivesNothingAndIsLogged)
{
    // A file where the backups folder belongs: no folder can be made there,
    // whoever runs the test.
    write_text_file(paths().backups_dir, "in the way");
    const auto path = create_catalog_snapshot("repair");
    EXPECT_FALSE(path);
    ASSERT_TRUE(wait_for_archive_writes(20000));
    const auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(contains(lines.back(), " | Katalog-Snapshot fehlgeschlagen: ")) << lines.back();
    EXPECT_EQ(read_text_file(paths().backups_dir), "in the way");
}

TEST_F(SnapshotTest, AnEmptyCacheFolderGivesAnEmptyArchive)
{
    fs::remove(paths().catalog);
    std::string error = "not called";
    const auto path = create_catalog_snapshot("", [&](const std::string& e) { error = e; });
    ASSERT_TRUE(path);
    ASSERT_TRUE(wait_for_archive_writes(20000));
    EXPECT_EQ(error, "");
    EXPECT_TRUE(ends_with(path_to_utf8(path->filename()), "_snapshot.zip"));
    EXPECT_TRUE(member_names(*path).empty());
    // Nothing of the write is left beside it.
    for (const auto& entry : fs::directory_iterator(paths().snapshots_dir))
        EXPECT_EQ(entry.path(), *path);
}

} // namespace
} // namespace vel
