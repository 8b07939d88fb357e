/*
 * Covers how the working folder is found and remembered, which paths follow from it, and how its
 * cache folder is guarded, measured and copied. The fixture moves the program folder, the current
 * directory and HOME into one temporary folder, so the tests build the candidates they need on
 * disk. A folder counts as valid through the marker file assets/music_cache/music_library.json,
 * which valid_folder() writes. Tests of stored paths, the guard and copying start from
 * test::make_working_folder, whose folder then acts as the current root. The fixture changes
 * process-wide state, so TearDown puts it back.
 */
#include "core/paths.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vel {
namespace {

using test::read_text_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_text_file;

// A world of its own: program folder, current directory and home folder all
// live in a temporary folder, VELMORA_ROOT is unset.
class PathsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        prog = dir / "prog";
        cwd = dir / "cwd";
        home = dir / "home";
        for (const auto& p : {prog, cwd, home}) fs::create_directories(p);
        old_cwd = fs::current_path();
        fs::current_path(cwd);
        set_app_dir_for_tests(prog);
    }
    void TearDown() override
    {
        // Leaves the temporary folder before the fixture's members are destroyed, so the process
        // does not stay in a directory that belongs to dir.
        fs::current_path(old_cwd);
        set_app_dir_for_tests({});
    }
    // A folder with the validity marker.
    fs::path valid_folder(const std::string& name)
    {
        const fs::path root = dir / name;
        write_text_file(root / "assets/music_cache/music_library.json", "{\"records\": []}");
        return root;
    }

    // Must stay declared before home_env, whose initialiser calls dir.path(): members are built in
    // declaration order.
    TempDir dir;
    fs::path prog, cwd, home, old_cwd;
    ScopedEnv home_env{"HOME", dir.path().string() + "/home"};
    ScopedEnv root_env{"VELMORA_ROOT", std::nullopt};
};

TEST_F(PathsTest, HintPlacesAreProgramFolderThenCurrentDirectoryOnce)
{
    EXPECT_EQ(root_hint_anchors(), (std::vector<fs::path>{prog, cwd}));
    fs::current_path(prog);
    EXPECT_EQ(root_hint_anchors(), (std::vector<fs::path>{prog}));
}

TEST_F(PathsTest, ReadingHints)
{
    // Blanks and the line end are cut off at both ends, while the blank inside the name stays.
    write_text_file(prog / ROOT_HINT_FILE, "  /data/music lib \r\n");
    write_text_file(cwd / ROOT_HINT_FILE, "   \n\t");  // only blanks: no candidate
    EXPECT_EQ(read_root_hints(), (std::vector<fs::path>{"/data/music lib"}));
    write_text_file(cwd / ROOT_HINT_FILE, "/second\n");
    EXPECT_EQ(read_root_hints(), (std::vector<fs::path>{"/data/music lib", "/second"}));
    // The byte FF occurs in no UTF-8 text, so this entry is dropped and the other hint is still
    // read.
    write_text_file(prog / ROOT_HINT_FILE, "/bad\xFF\n"); // not UTF-8: skipped
    EXPECT_EQ(read_root_hints(), (std::vector<fs::path>{"/second"}));
    // The file has to go first, as a folder cannot be created where a file of that name exists.
    fs::remove(cwd / ROOT_HINT_FILE);
    fs::create_directories(cwd / ROOT_HINT_FILE);        // unreadable: skipped
    EXPECT_TRUE(read_root_hints().empty());
}

TEST_F(PathsTest, WritingHintsExpandsAndResolves)
{
    const fs::path target = valid_folder("target");
    fs::create_directory_symlink(target, dir / "link");
    // The link is resolved before writing, so both files name the real folder and not the link.
    write_project_root_hint(dir / "link");
    EXPECT_EQ(read_text_file(prog / ROOT_HINT_FILE), target.string() + "\n");
    EXPECT_EQ(read_text_file(cwd / ROOT_HINT_FILE), target.string() + "\n");
    // ~/lib does not exist: the tilde is expanded all the same, and the new hint replaces the old
    // line instead of being added to it.
    write_project_root_hint("~/lib");
    EXPECT_EQ(read_text_file(prog / ROOT_HINT_FILE), (home / "lib").string() + "\n");
}

TEST_F(PathsTest, SamePlaceIsWrittenOnce)
{
    fs::current_path(prog);
    write_project_root_hint(dir / "x");
    EXPECT_EQ(read_text_file(prog / ROOT_HINT_FILE), (dir / "x").string() + "\n");
    EXPECT_EQ(read_root_hints(), (std::vector<fs::path>{dir / "x"}));
}

TEST_F(PathsTest, UnwritablePlaceIsSkipped)
{
    // A folder cannot be opened as a file for writing, so the first hint is lost; the one in the
    // current directory must still be written.
    fs::create_directories(prog / ROOT_HINT_FILE); // a folder where the file should go
    EXPECT_NO_THROW(write_project_root_hint(dir / "x"));
    EXPECT_EQ(read_text_file(cwd / ROOT_HINT_FILE), (dir / "x").string() + "\n");
}

TEST_F(PathsTest, EnvironmentVariableWinsWhenValid)
{
    const fs::path env_root = valid_folder("env");
    const fs::path hinted = valid_folder("hinted");
    write_text_file(prog / ROOT_HINT_FILE, hinted.string());
    // The hinted folder is valid too, so this tests rank and not validity; the blanks round the
    // value must be trimmed.
    ScopedEnv env(ROOT_ENV_VAR, "  " + env_root.string() + "  ");
    EXPECT_EQ(project_root(), env_root);
}

TEST_F(PathsTest, EnvironmentWithoutMarkerFallsThroughToHints)
{
    fs::create_directories(dir / "no_marker");
    const fs::path from_cwd_hint = valid_folder("from_cwd_hint");
    // Candidates fail in turn: the variable names a folder without the marker, the first hint a
    // missing folder, and only the second hint is valid.
    write_text_file(prog / ROOT_HINT_FILE, (dir / "missing").string());
    write_text_file(cwd / ROOT_HINT_FILE, from_cwd_hint.string() + "\n");
    ScopedEnv env(ROOT_ENV_VAR, (dir / "no_marker").string());
    EXPECT_EQ(project_root(), from_cwd_hint);
}

TEST_F(PathsTest, CandidateOrderAfterHints)
{
    ScopedEnv blank(ROOT_ENV_VAR, "   "); // blank means unset
    // Nothing valid, no fallback folder: the program folder.
    EXPECT_EQ(project_root(), prog);
    // The fallback folder exists without a marker: it is chosen at the end.
    fs::create_directories(home / "Velmora");
    EXPECT_EQ(project_root(), home / "Velmora");
    // The program folder and then the current directory become valid candidates.
    write_text_file(prog / "assets/music_cache/music_library.json", "{}");
    // From here each step makes one more candidate valid and leaves the earlier ones valid, so
    // each new result must outrank the last. Read backwards this gives the order: hint,
    // home/Velmora, current directory, program folder. Without its marker home/Velmora loses to a
    // valid program folder; with it, it beats the current directory.
    EXPECT_EQ(project_root(), prog);
    write_text_file(cwd / "assets/music_cache/music_library.json", "{}");
    EXPECT_EQ(project_root(), cwd);
    write_text_file(home / "Velmora/assets/music_cache/music_library.json", "{}");
    EXPECT_EQ(project_root(), home / "Velmora");
    // A hint with a tilde is expanded.
    const fs::path lib = home / "lib";
    write_text_file(lib / "assets/music_cache/music_library.json", "{}");
    write_text_file(cwd / ROOT_HINT_FILE, "~/lib");
    EXPECT_EQ(project_root(), lib);
    EXPECT_EQ(fallback_root(), home / "Velmora");
}

TEST_F(PathsTest, ConfigureDerivesEveryPath)
{
    const fs::path root = valid_folder("root");
    fs::create_directory_symlink(root, dir / "root_link");
    // Goes in through the link, yet the root and the cache paths must start at the resolved
    // folder.
    configure_paths(dir / "root_link");
    const Paths& p = paths();
    const fs::path cache = root / "assets/music_cache";
    EXPECT_EQ(p.root, root);
    EXPECT_EQ(p.cache_dir, cache);
    EXPECT_EQ(p.catalog, cache / "music_library.json");
    EXPECT_EQ(p.html, cache / "music_library.html");
    EXPECT_EQ(p.settings, cache / "velmora_settings.json");
    EXPECT_EQ(p.curation, cache / "music_library_curation.json");
    EXPECT_EQ(p.app_log, cache / "velmora_app.log");
    EXPECT_EQ(p.search_queue, cache / "velmora_search_queue.json");
    EXPECT_EQ(p.local_scan_log, cache / "velmora_local_scan_log.jsonl");
    EXPECT_EQ(p.backups_dir, cache / "backups");
    EXPECT_EQ(p.snapshots_dir, cache / "backups/snapshots");
    EXPECT_EQ(p.tracks_dir, cache / "tracks");
    // Neither folder holds the script or the icon yet; the program folder's path is then given
    // although nothing exists there.
    EXPECT_EQ(p.generator_script, prog / "build_music_library.py");
    EXPECT_EQ(p.icon, prog / "assets/velmora.ico");
    // A generator script and an icon in the working folder are taken from there.
    write_text_file(root / "build_music_library.py", "");
    write_text_file(root / "assets/velmora.ico", "");
    // Both files are in the working folder now and still absent from the program folder, so both
    // paths change over.
    configure_paths(root);
    EXPECT_EQ(paths().generator_script, root / "build_music_library.py");
    EXPECT_EQ(paths().icon, root / "assets/velmora.ico");
    // The program folder wins for shipped files.
    write_text_file(prog / "assets/velmora.ico", "");
    // With a copy in both folders the program folder's is taken; with none in either, its path is
    // returned anyway.
    EXPECT_EQ(resource_path("assets/velmora.ico"), prog / "assets/velmora.ico");
    EXPECT_EQ(resource_path("assets/nothing.png"), prog / "assets/nothing.png");
}

TEST_F(PathsTest, StoredPathForm)
{
    const fs::path root = test::make_working_folder(dir / "root");
    write_text_file(root / "assets/music_cache/tracks/a.mp3", "x");
    write_text_file(dir / "outside/b.mp3", "x");
    EXPECT_EQ(relative_to_root(root / "assets/music_cache/tracks/a.mp3"), "assets/music_cache/tracks/a.mp3");
    // new.mp3 does not exist, yet the . and .. steps are still removed from the stored form.
    EXPECT_EQ(relative_to_root(root / "assets/./music_cache/../music_cache/new.mp3"), "assets/music_cache/new.mp3");
    // Outside: exactly the text passed in, not resolved.
    const fs::path outside = dir / "outside/../outside/b.mp3";
    EXPECT_EQ(relative_to_root(outside), outside.string());
    // A link inside the folder that leads outside counts as outside.
    fs::create_directory_symlink(dir / "outside", root / "linked");
    EXPECT_EQ(relative_to_root(root / "linked/b.mp3"), (root / "linked/b.mp3").string());
    // A sibling whose name merely starts like the root is outside too.
    write_text_file(dir / "root2/c.mp3", "x");
    // A plain text prefix test would take root2 for a part of root, so whole path components have
    // to be compared.
    EXPECT_EQ(relative_to_root(dir / "root2/c.mp3"), (dir / "root2/c.mp3").string());
}

TEST_F(PathsTest, CacheGuard)
{
    const fs::path root = test::make_working_folder(dir / "root");
    const fs::path cache = root / "assets/music_cache";
    write_text_file(cache / "tracks/a.mp3", "x");
    write_text_file(root / "in_root_only.mp3", "x");
    write_text_file(dir / "outside.mp3", "x");
    fs::create_symlink(dir / "outside.mp3", cache / "tracks/leak.mp3");
    fs::create_symlink(cache / "tracks/a.mp3", dir / "into_cache.mp3");
    // The link's target decides, not the place of the link: into_cache.mp3 sits outside and
    // passes, leak.mp3 sits inside and fails. The path must also name an existing file, so a
    // folder, a missing name and an empty path give false.
    const std::pair<fs::path, bool> cases[] = {
        {cache / "tracks/a.mp3", true},
        {cache / "tracks/../tracks/a.mp3", true},
        {dir / "into_cache.mp3", true},          // resolved target lies inside
        {cache / "tracks", false},               // a folder
        {cache / "tracks/leak.mp3", false},      // link leading outside
        {cache / "tracks/missing.mp3", false},
        {root / "in_root_only.mp3", false},
        {dir / "outside.mp3", false},
        {fs::path(), false},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(safe_cache_file(path), expected) << path;
}

TEST_F(PathsTest, Sizes)
{
    write_text_file(dir / "tree/a.bin", std::string(100, 'a'));
    write_text_file(dir / "tree/sub/b.bin", std::string(23, 'b'));
    write_text_file(dir / "tree/sub/deeper/c.bin", std::string(7, 'c'));
    // 100 + 23 + 7 bytes over three levels. A missing folder, or a file passed as a folder, counts
    // as 0 instead of raising an error.
    EXPECT_EQ(folder_size(dir / "tree"), 130u);
    EXPECT_EQ(folder_size(dir / "missing"), 0u);
    EXPECT_EQ(folder_size(dir / "tree/a.bin"), 0u);
    // The vel:: prefix keeps argument-dependent lookup from also finding
    // std::filesystem::file_size, which throws for a missing path where this one returns 0.
    EXPECT_EQ(vel::file_size(dir / "tree/a.bin"), 100u);
    EXPECT_EQ(vel::file_size(dir / "tree/missing"), 0u);
    EXPECT_EQ(vel::file_size(dir / "tree/sub"), 0u);
}

TEST_F(PathsTest, LabelIsShortenedPast110Characters)
{
    const std::string label = "Arbeitsordner"; // 13 + ": " = 15 characters before the path
    const fs::path exact("/" + std::string(94, 'a'));          // 15 + 95 = 110
    EXPECT_EQ(working_folder_label_text(label, exact), "Arbeitsordner: " + exact.string());
    std::string long_path = "/";
    // Changing letters make the place of the cut visible; with one repeated letter a shift would
    // go unnoticed.
    for (int i = 0; i < 95; ++i) long_path += static_cast<char>('a' + i % 26);
    const std::string full = "Arbeitsordner: " + long_path; // 111
    ASSERT_EQ(full.size(), 111u);
    const std::string shown = working_folder_label_text(label, fs::path(long_path));
    // 52 characters from the front, three dots and 55 from the end make 110, so the four
    // characters at positions 52 to 55 give way to the dots.
    EXPECT_EQ(shown, full.substr(0, 52) + "..." + full.substr(111 - 55));
    EXPECT_EQ(shown.size(), 110u);
    // Characters, not bytes, are counted.
    const std::string umlauts = "/" + [] { std::string s; for (int i = 0; i < 94; ++i) s += "ä"; return s; }();
    // 94 umlauts take 188 bytes, but 15 + 1 + 94 is 110 characters, so the text stays whole.
    EXPECT_EQ(working_folder_label_text(label, path_from_utf8(umlauts)), "Arbeitsordner: " + umlauts);
}

TEST_F(PathsTest, CopyCacheFolderMergesOverwritesAndKeepsTimes)
{
    const fs::path old_root = test::make_working_folder(dir / "old");
    const fs::path old_cache = old_root / "assets/music_cache";
    write_text_file(old_cache / "velmora_settings.json", "{\"new\": 1}");
    write_text_file(old_cache / "tracks/a.mp3", "audio");
    // Two days back, so a copy that merely got the current time cannot match by chance.
    const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(old_cache / "tracks/a.mp3", stamp);
    const fs::path target = dir / "new";
    // The target already holds a settings file that must be replaced, and keep.txt, which the
    // source lacks and which must survive.
    write_text_file(target / "assets/music_cache/velmora_settings.json", "{\"old\": 1}");
    write_text_file(target / "assets/music_cache/keep.txt", "mine");

    // nullopt means success; a failure comes back as a text.
    EXPECT_EQ(copy_cache_folder(target), std::nullopt);
    const fs::path new_cache = target / "assets/music_cache";
    EXPECT_EQ(read_text_file(new_cache / "velmora_settings.json"), "{\"new\": 1}");
    EXPECT_EQ(read_text_file(new_cache / "tracks/a.mp3"), "audio");
    EXPECT_EQ(read_text_file(new_cache / "keep.txt"), "mine");
    EXPECT_TRUE(fs::exists(new_cache / "music_library.json"));
    EXPECT_EQ(fs::last_write_time(new_cache / "tracks/a.mp3"), stamp);
    EXPECT_EQ(read_text_file(old_cache / "tracks/a.mp3"), "audio"); // the old data stays
    EXPECT_EQ(paths().root, old_root);                              // copying does not switch
}

TEST_F(PathsTest, CopyIntoItsOwnCacheFolderTerminates)
{
    const fs::path old_root = test::make_working_folder(dir / "old");
    write_text_file(old_root / "assets/music_cache/tracks/a.mp3", "audio");
    // The target lies inside the folder being copied, so new files appear in the source during the
    // copy; unless they are left out, the copy would feed on itself.
    const fs::path nested = old_root / "assets/music_cache/sub";
    EXPECT_EQ(copy_cache_folder(nested), std::nullopt);
    EXPECT_EQ(read_text_file(nested / "assets/music_cache/tracks/a.mp3"), "audio");
    // The copy never descends into itself.
    EXPECT_FALSE(fs::exists(nested / "assets/music_cache/sub/assets/music_cache"));
}

TEST_F(PathsTest, CopyFollowsLinkedFoldersAndStopsAtLinkCycles)
{
    // The tracks live on another disk; the cache folder links to them, and
    // a link inside points back up (a cycle).
    const fs::path old_root = test::make_working_folder(dir / "old");
    const fs::path elsewhere = dir / "disk/music";
    write_text_file(elsewhere / "a.mp3", "audio a");
    write_text_file(elsewhere / "album/b.mp3", "audio b");
    fs::create_directory_symlink(elsewhere, old_root / "assets/music_cache/tracks");
    // album/back_up points to the folder that holds album, so following links without a stop would
    // go round: album, back_up, album and so on.
    fs::create_directory_symlink(elsewhere, elsewhere / "album/back_up");
    fs::create_symlink(elsewhere / "a.mp3", old_root / "assets/music_cache/linked.mp3");

    const fs::path target = dir / "new";
    EXPECT_EQ(copy_cache_folder(target), std::nullopt);
    const fs::path tracks = target / "assets/music_cache/tracks";
    // The copy has to be a real folder, so that it does not depend on the place the link led to.
    EXPECT_FALSE(fs::is_symlink(tracks));
    EXPECT_EQ(read_text_file(tracks / "a.mp3"), "audio a");
    EXPECT_EQ(read_text_file(tracks / "album/b.mp3"), "audio b");
    EXPECT_EQ(read_text_file(target / "assets/music_cache/linked.mp3"), "audio a");
    // The cycle is not followed round again.
    EXPECT_FALSE(fs::exists(tracks / "album/back_up/album"));
}

TEST_F(PathsTest, CopyFailureGivesAnErrorText)
{
    test::make_working_folder(dir / "old");
    // A plain file takes the name assets, so the folder cannot be created there. The error is
    // returned as text, not thrown.
    write_text_file(dir / "blocked/assets", "a file where a folder must go");
    const auto error = copy_cache_folder(dir / "blocked");
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->empty());
}

} // namespace
} // namespace vel
