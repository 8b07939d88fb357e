// The local scan on real folder trees: what it finds is what `find -P`
// finds with the same filter, links and special files are never taken,
// system folders are left out at any depth, and pause and cancel work.

#include "core/local_scan.h"
#include "core/paths.h"
#include "core/text.h"
#include "support/test_support.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace vel {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::write_text_file;

using PathSet = std::set<std::string>;

// make_tree passes paths whose parent folders it has not created, so write_text_file has to create
// them. The one-byte default keeps the files from being empty.
void touch(const fs::path& file, std::string_view bytes = "x") { write_text_file(file, bytes); }

// The tree every walk test uses. System folders in mixed case at several
// depths, a link loop, links to a file and a folder, a FIFO and a name that
// is not UTF-8.
fs::path make_tree(const fs::path& root)
{
    fs::create_directories(root);
    touch(root / "a.mp3");
    touch(root / "X.MP3");
    touch(root / ".mp3");           // no extension: its only dot is the first character
    touch(root / "..mp3");          // extension ".mp3"
    touch(root / "notes.txt");
    touch(root / "song.flac");
    touch(root / "Song.flac");      // a second file, not the same one in other letters
    touch(root / "AppData" / "hidden.mp3");
    touch(root / "deep" / "er" / "APPDATA" / "x.mp3");
    touch(root / "deep" / "er" / "track.Ogg");
    touch(root / "deep" / "Windows" / "w.mp3");
    touch(root / "deep" / "lost+found" / "l.wav");
    touch(root / "deep" / ".Trash-1000" / "t.mp3");
    touch(root / "music" / "Run" / "r.opus"); // a band, not /run
    touch(root / "music" / "Proc" / "p.m4a");
    touch(root / "music" / "tape.wav.txt");
    // The relative target is read from the folder that holds the link, so music/loop leads back to
    // the tree's root. A walk that followed it would come round to music again and again.
    fs::create_symlink("..", root / "music" / "loop");
    fs::create_symlink(root / "a.mp3", root / "link.mp3");
    fs::create_symlink(root / "deep", root / "deeplink");
    // The name alone would pass as music, so the file type is what must keep the FIFO out. EXPECT
    // is used because ASSERT returns without a value and cannot stand in a function that returns a
    // path.
    EXPECT_EQ(::mkfifo((root / "p.mp3").c_str(), 0600), 0);
    // The space ends the \xff escape. A hex digit in its place would be read as part of the escape
    // and change the byte.
    touch(root / std::string("bad\xff name.mp3"));
    touch(root / "new\nline.aiff");
    return root;
}

// A temporary folder whose names Qt cannot remove (not UTF-8) goes through
// std::filesystem.
struct TreeDir {
    TempDir dir;
    // The body runs before the member dir is destroyed, so the tree is gone by the time TempDir
    // does its own clean-up. remove_all deletes links as links, so music/loop and deeplink do not
    // lead it elsewhere, and with ec a failed removal does not throw filesystem_error out of the
    // destructor.
    ~TreeDir()
    {
        std::error_code ec;
        fs::remove_all(dir.path(), ec);
    }
    fs::path operator/(const fs::path& relative) const { return dir / relative; }
};

// find matches this against the whole path. The [^/]+ asks for at least one character of the name
// before the last dot: "..mp3" matches with "." in that place, while ".mp3" has nothing left for
// it and fails.
const char* MUSIC_REGEX = ".*/[^/]+\\.(aif|aiff|wav|aac|m4a|mp3|oga|ogg|opus|wma|flac)";

// Regular files with a music extension as `find -P` lists them.
PathSet find_music(const fs::path& root, const QStringList& extra_before = {}, bool prune_system = false)
{
    QStringList args{QString::fromStdString(root.native())};
    // Options such as -maxdepth belong after the start path and before the tests, since they apply
    // to the whole search wherever they stand and find warns when they come late.
    args << extra_before;
    // Builds ( -type d ( -iname A -o -iname B ... ) -prune ) -o in front of the file tests. For a
    // system folder the left side is true, so find neither descends nor tries the right side;
    // anything else falls through to the file tests. The explicit -print0 on the right also stops
    // find from printing the pruned folders by default.
    if (prune_system) {
        args << QStringLiteral("(") << QStringLiteral("-type") << QStringLiteral("d") << QStringLiteral("(");
        bool first = true;
        for (const std::string_view name : SYSTEM_SCAN_EXCLUDE_NAMES) {
            if (!first) args << QStringLiteral("-o");
            first = false;
            args << QStringLiteral("-iname") << QString::fromUtf8(name.data(), qsizetype(name.size()));
        }
        // This -o is added without looking at first, so it relies on SYSTEM_SCAN_EXCLUDE_NAMES
        // having put at least one -iname before it.
        args << QStringLiteral("-o") << QStringLiteral("-iname") << QStringLiteral(".trash-*");
        args << QStringLiteral(")") << QStringLiteral("-prune") << QStringLiteral(")") << QStringLiteral("-o");
    }
    // -regextype affects only the regex tests after it, so it must precede -iregex. -print0 ends
    // names with a NUL byte, which keeps the name containing a newline in one piece. No shell is
    // involved, so the parentheses need no quoting.
    args << QStringLiteral("-type") << QStringLiteral("f") << QStringLiteral("-regextype")
         << QStringLiteral("posix-extended") << QStringLiteral("-iregex") << QString::fromLatin1(MUSIC_REGEX)
         << QStringLiteral("-print0");
    QProcess find;
    // Byte-wise matching, so names that are not UTF-8 match too.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    find.setProcessEnvironment(env);
    find.start(QStringLiteral("find"), args);
    EXPECT_TRUE(find.waitForFinished(30000));
    const QByteArray out = find.readAllStandardOutput();
    PathSet found;
    // The output ends with a NUL, so split yields one empty last part, which is dropped. The names
    // stay raw bytes throughout; a detour through QString would damage the one that is not UTF-8.
    for (const QByteArray& part : out.split('\0'))
        if (!part.isEmpty()) found.insert(part.toStdString());
    return found;
}

// Holds what one walk delivered, in order of arrival. files keeps duplicates while paths() folds
// them into a set, so a test that cares whether a file came twice has to look at files.size() as
// well.
struct Walk {
    ScanOutcome outcome;
    std::vector<FoundFile> files;
    std::vector<ScanProgress> progress;
    PathSet paths() const
    {
        PathSet out;
        for (const FoundFile& f : files) out.insert(f.path.native());
        return out;
    }
};

// Runs a walk to its end on the calling thread with flags nobody else can reach, so it is neither
// paused nor cancelled. Tests of those two set up their own ScanFlags.
Walk walk(const std::vector<fs::path>& roots, bool recursive, bool exclude_system, std::size_t batch_size = 4096)
{
    Walk w;
    ScanOptions options;
    options.roots = roots;
    options.recursive = recursive;
    options.exclude_system = exclude_system;
    options.batch_size = batch_size;
    ScanFlags flags;
    ScanCallbacks callbacks;
    // The batch arrives as an rvalue, so its entries are moved out and appended. Batch borders are
    // lost here, but the order is kept, which the sample and root order tests depend on.
    callbacks.found = [&](std::vector<FoundFile>&& batch) {
        for (FoundFile& f : batch) w.files.push_back(std::move(f));
    };
    callbacks.progress = [&](const ScanProgress& p) { w.progress.push_back(p); };
    w.outcome = walk_music_files(options, flags, callbacks);
    return w;
}

// A dot in first place does not start an extension, yet a later one does, even straight after it:
// ".mp3" gives nothing and "..mp3" gives ".mp3". A final dot gives ".". The extension must match
// in full, so ".mp33" is no music.
TEST(MusicNames, ExtensionFromTheLastDotInLowerCase)
{
    struct Case {
        const char* name;
        const char* ext;
        bool music;
    };
    const Case cases[] = {
        {"a.mp3", ".mp3", true},       {"X.MP3", ".mp3", true},      {".mp3", "", false},
        {"..mp3", ".mp3", true},       {"a.b.FLAC", ".flac", true},  {"tape.wav.txt", ".txt", false},
        {"noext", "", false},          {"trailing.", ".", false},     {"x.AiFf", ".aiff", true},
        {"x.opus", ".opus", true},     {"x.mp33", ".mp33", false},   {"x.weba", ".weba", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scan_extension(c.name), c.ext) << c.name;
        EXPECT_EQ(is_music_file_name(c.name), c.music) << c.name;
    }
    // MUSIC_REGEX spells out the same number of extensions by hand. A change to the list fails
    // here first, as a reminder that the regex has to follow or the comparisons with find drift
    // apart.
    EXPECT_EQ(MUSIC_SCAN_EXTENSIONS.size(), 11u);
}

TEST(SystemFolders, NamesFoldedPathsExact)
{
    // Names match whole and in any letter case: "windows95" and "AppData2" in the second list
    // fail, and so does ".Trash", which lacks the dash and what follows it. "Run", "proc" and
    // "Dev" are no system names; such folders are told by their full path below.
    for (const char* name : {"AppData", "APPDATA", "Windows", "$Recycle.Bin", "System Volume Information",
                             "Program Files (x86)", "lost+found", ".Trash-1000", ".trash-0"})
        EXPECT_TRUE(is_system_folder_name(name)) << name;
    for (const char* name : {"Music", "Run", "proc", "Dev", "windows95", ".Trash", "Trash", "AppData2"})
        EXPECT_FALSE(is_system_folder_name(name)) << name;
    TempDir dir;
    // With HOME on the temporary folder and no value given for XDG_DATA_HOME, the snap and Trash
    // paths below are expected under that folder, whatever the tester's own settings are. Neither
    // is created, so the answer cannot depend on their existence.
    ScopedEnv home("HOME", dir.path().native());
    ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    for (const fs::path& p : {fs::path("/proc"), fs::path("/usr"), fs::path("/var/lib"), dir / "snap",
                             dir / ".local/share/Trash"})
        EXPECT_TRUE(is_system_folder_path(p)) << p;
    // Paths are compared in full, not by prefix: /usr is a system folder but /usr/share is not,
    // and /var/lib is one but /var is not.
    for (const fs::path& p : {fs::path("/usr/share"), fs::path("/var"), fs::path("/home/proc"), dir / "Music/run"})
        EXPECT_FALSE(is_system_folder_path(p)) << p;
}

// Outer blanks go first, then the quotes, so a quoted text with blanks around it is still
// unwrapped, and quotes around nothing give an empty text. A lone opening quote is dropped too,
// while blanks inside the path stay.
TEST(CustomRoot, TrimsAndUnquotes)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"  /media/usb  ", "/media/usb"}, {"\"/home/a b/Music\"", "/home/a b/Music"}, {"\"/x", "/x"},
        {"", ""},                          {" \"\" ", ""},
#ifdef _WIN32
        {"D:", "D:\\"},
#else
        {"D:", "D:"},
#endif
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_custom_root(c.text), c.expected) << c.text;
}

TEST(UniqueExistingPaths, ResolvesKeepsOrderAndComparesExactly)
{
    TempDir dir;
    fs::create_directories(dir / "Music");
    fs::create_directories(dir / "music");
    fs::create_directories(dir / "Other");
    fs::create_symlink(dir / "Other", dir / "other-link");
    ScopedEnv home("HOME", dir.path().native());
    // Eight inputs give four results. other-link resolves to Other and takes its place in the
    // order, so the later Other is a repeat, as is "Music/." after ~/Music. The missing folder and
    // the empty text drop out, and "~" gives the home folder itself.
    const std::vector<fs::path> got = unique_existing_paths(
        {"~/Music", dir / "music", dir / "missing", dir / "other-link", dir / "Other", dir / "Music" / ".", "", "~"});
    // ~/music beside ~/Music is a folder of its own; the link and the folder
    // it points to are one.
    const std::vector<fs::path> expected = {dir / "Music", dir / "music", dir / "Other", dir.path()};
    EXPECT_EQ(got, expected);
}

TEST(DriveRoots, RealAndNetworkFileSystemsOnly)
{
    // The type decides, not the mount point: of these 17 volumes the memory, kernel, image,
    // overlay and disc types go, and nine remain in their original order.
    const std::vector<MountedVolume> volumes = {
        {"/", "ext4"},          {"/proc", "proc"},        {"/sys", "sysfs"},          {"/tmp", "tmpfs"},
        {"/dev", "devtmpfs"},   {"/snap/core", "squashfs"}, {"/var/lib/docker/x", "overlay"},
        {"/media/cd", "iso9660"}, {"/media/dvd", "udf"},    {"/home", "btrfs"},         {"/media/usb", "vfat"},
        {"/media/stick", "exfat"}, {"/mnt/win", "ntfs3"},   {"/mnt/old", "fuseblk"},   {"/net", "nfs"},
        {"/smb", "cifs"},        {"/data", "xfs"}};
    const std::vector<fs::path> expected = {"/",          "/home",    "/media/usb", "/media/stick", "/mnt/win",
                                            "/mnt/old",   "/net",     "/smb",       "/data"};
    EXPECT_EQ(drive_roots_of(volumes), expected);
    // On this machine: every root is an existing folder, each once.
    const std::vector<fs::path> roots = windows_drive_roots();
    // What is mounted varies from machine to machine, so no particular path or count is expected,
    // and an empty list passes too.
    for (const fs::path& root : roots) EXPECT_TRUE(fs::is_directory(root)) << root;
    EXPECT_EQ(PathSet(roots.begin(), roots.end()).size(), roots.size());
}

TEST(CommonMusicRoots, ScopesMapToTheUserFoldersAndThePathField)
{
    TempDir dir;
    const fs::path home = dir / "home";
    fs::create_directories(home / "Tunes");
    fs::create_directories(home / "Docs");
    fs::create_directories(home / "Desktop");
    // The values in this file decide, not the usual folder names: home/Desktop exists on disk, yet
    // it is not among the roots because the entry points to home itself.
    write_text_file(home / ".config" / "user-dirs.dirs",
                    "XDG_MUSIC_DIR=\"$HOME/Tunes\"\nXDG_DOWNLOAD_DIR=\"$HOME/Gone\"\n"
                    "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_DESKTOP_DIR=\"$HOME/\"\n");
    ScopedEnv h("HOME", home.native());
    ScopedEnv c("XDG_CONFIG_HOME", (home / ".config").native());
    // Downloads does not exist; a Desktop pointed at home is switched off.
    EXPECT_EQ(common_music_roots("windows", ""), std::vector<fs::path>{home / "Tunes"});
    // The documents folder comes ahead of the music folder although the file names music first,
    // and the path text has no effect in this scope.
    EXPECT_EQ(common_music_roots("documents", "ignored"), (std::vector<fs::path>{home / "Docs", home / "Tunes"}));

    // The text of the path field is trimmed and unquoted before use, as in the CustomRoot test.
    EXPECT_EQ(common_music_roots("folder", " \"" + (home / "Docs").native() + "\" "), std::vector<fs::path>{home / "Docs"});
    EXPECT_EQ(common_music_roots("partition", (home / "Docs").native()), std::vector<fs::path>{home / "Docs"});
    EXPECT_TRUE(common_music_roots("folder", "").empty());
    EXPECT_TRUE(common_music_roots("folder", (home / "nothing").native()).empty());
    EXPECT_TRUE(common_music_roots("elsewhere", (home / "Docs").native()).empty());
    // Both sides ask the running system in turn, so this holds as long as no volume is mounted or
    // unmounted between the two calls.
    EXPECT_EQ(common_music_roots("all", ""), windows_drive_roots());
}

TEST(Walk, FindsWhatFindFinds)
{
    TreeDir dir;
    const fs::path root = make_tree(dir / "tree");

    const Walk all = walk({root}, true, false);
    // find serves as an independent answer to compare with. The checks spelled out below look at
    // its list rather than the walk's, so a mistake in the regex or the arguments cannot quietly
    // agree with the same mistake in the walk.
    const PathSet expected = find_music(root);
    EXPECT_EQ(all.paths(), expected);
    // The cases that matter, spelled out.
    EXPECT_TRUE(expected.count((root / "X.MP3").native()));
    EXPECT_TRUE(expected.count((root / "song.flac").native()) && expected.count((root / "Song.flac").native()));
    EXPECT_TRUE(expected.count((root / std::string("bad\xff name.mp3")).native()));
    EXPECT_FALSE(expected.count((root / ".mp3").native()));
    EXPECT_FALSE(expected.count((root / "link.mp3").native()));
    EXPECT_FALSE(expected.count((root / "p.mp3").native()));
    EXPECT_FALSE(expected.count((root / "deeplink" / "er" / "track.Ogg").native()));
    // paths() hides repeats, but this count does not: with a single root, a file reported twice
    // would make found larger than the set.
    EXPECT_EQ(all.outcome.found, static_cast<long long>(expected.size()));
    EXPECT_EQ(all.outcome.skipped, 0);
    EXPECT_FALSE(all.outcome.stopped);

    // Sizes and times come with the files.
    for (const FoundFile& f : all.files) {
        EXPECT_EQ(f.size, fs::file_size(f.path)) << f.path;
        ASSERT_TRUE(f.modified.has_value());
        struct stat st {};
        ASSERT_EQ(::stat(f.path.c_str(), &st), 0);
        // modified counts whole seconds since the epoch, so the nanosecond part of st_mtim is left
        // out of the comparison.
        EXPECT_EQ(*f.modified, st.st_mtim.tv_sec);
    }
}

TEST(Walk, SystemFoldersSkippedAtAnyDepthAndCounted)
{
    TreeDir dir;
    const fs::path root = make_tree(dir / "tree");
    const Walk w = walk({root}, true, true);
    EXPECT_EQ(w.paths(), find_music(root, {}, true));
    // A left-out folder counts once, however much lies below it. Run and Proc are not counted,
    // since their names mean nothing away from the file system root.
    EXPECT_EQ(w.outcome.skipped, 5); // AppData, APPDATA, Windows, lost+found, .Trash-1000
    EXPECT_TRUE(w.paths().count((root / "music" / "Run" / "r.opus").native()));
    EXPECT_TRUE(w.paths().count((root / "music" / "Proc" / "p.m4a").native()));
    EXPECT_FALSE(w.paths().count((root / "deep" / "er" / "APPDATA" / "x.mp3").native()));
}

// A folder named as a root was asked for, so the name rule starts with its children: AppData is
// walked, while Windows inside it is left out and makes the one skip.
TEST(Walk, ARootIsNeverSkippedForItsOwnName)
{
    TempDir dir;
    touch(dir / "AppData" / "kept.mp3");
    touch(dir / "AppData" / "Windows" / "gone.mp3");
    const Walk w = walk({dir / "AppData"}, true, true);
    EXPECT_EQ(w.paths(), PathSet{(dir / "AppData" / "kept.mp3").native()});
    EXPECT_EQ(w.outcome.skipped, 1);
}

TEST(Walk, NotRecursiveTakesOnlyTheRootsFilesButStillCountsSkips)
{
    TreeDir dir;
    const fs::path root = make_tree(dir / "tree");
    const Walk w = walk({root}, false, true);
    // No pruning is needed on find's side, because at depth 1 it never looks inside AppData.
    EXPECT_EQ(w.paths(), find_music(root, {QStringLiteral("-maxdepth"), QStringLiteral("1")}));
    EXPECT_EQ(w.outcome.skipped, 1); // AppData directly inside the root
    EXPECT_EQ(w.outcome.processed, 1);
}

TEST(Walk, FileRootsOverlappingRootsAndLinkedRoots)
{
    TreeDir dir;
    const fs::path root = make_tree(dir / "tree");
    // A root given as a file, a root inside another root, and a root that is
    // a link: every folder is entered once.
    const Walk w = walk({root / "deep", root, root / "deeplink", root / "a.mp3", root / "notes.txt", dir / "gone"},
                        true, false);
    PathSet expected = find_music(root);
    EXPECT_EQ(w.paths(), expected);
    EXPECT_EQ(w.files.size(), expected.size() + 1); // a.mp3 once more, as a root of its own
    EXPECT_EQ(w.files.back().path, root / "a.mp3");
    // The first root comes first.
    ASSERT_FALSE(w.files.empty());
    EXPECT_TRUE(path_inside(w.files.front().path, root / "deep")) << w.files.front().path;
}

TEST(Walk, ProgressFirstPathThenCountsLastWithoutCurrent)
{
    TreeDir dir;
    const fs::path root = make_tree(dir / "tree");
    // A batch size of 1 makes the walk hand over files as it goes.
    const Walk w = walk({root}, true, false, 1);
    ASSERT_GE(w.progress.size(), 2u);
    ASSERT_TRUE(w.progress.front().current.has_value());
    EXPECT_EQ(*w.progress.front().current, root);
    // A folder is counted when the walk takes it up, so the first report already shows 1 with the
    // root as its current path.
    EXPECT_EQ(w.progress.front().processed, 1);
    const ScanProgress& last = w.progress.back();
    EXPECT_FALSE(last.current.has_value());
    EXPECT_EQ(last.pending, 0);
    EXPECT_EQ(last.found, w.outcome.found);
    EXPECT_EQ(last.processed, w.outcome.processed);
    EXPECT_GE(w.outcome.sample.size(), 1u);
    EXPECT_EQ(w.outcome.sample.front(), w.files.front().path);
}

TEST(Walk, SampleHoldsTheFirstFifty)
{
    TempDir dir;
    for (int i = 0; i < 70; ++i) touch(dir / "m" / ("t" + std::to_string(100 + i) + ".mp3"));
    // With full batches of 7, seven of them bring 49 files, so the limit of 50 is reached inside
    // the eighth batch and the sample must be cut there, not at a batch border.
    const Walk w = walk({dir / "m"}, true, false, 7);
    ASSERT_EQ(w.files.size(), 70u);
    ASSERT_EQ(w.outcome.sample.size(), 50u);
    for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(w.outcome.sample[i], w.files[i].path);
}

TEST(Walk, PausedWalkWaitsAndCancelEndsItAsStopped)
{
    TreeDir dir;
    const fs::path root = make_tree(dir / "tree");
    ScanOptions options;
    options.roots = {root};
    ScanFlags flags;
    flags.pause = true;
    // Starts at -1 so that a 0 proves two things: a report did arrive, and no folder had been
    // taken by then. It is atomic because the worker writes it while this thread reads it.
    std::atomic<long long> processed{-1};
    ScanCallbacks callbacks;
    callbacks.progress = [&](const ScanProgress& p) { processed = p.processed; };
    ScanOutcome outcome;
    // The lambda uses this function's locals by reference, so join must come before they go out of
    // scope. outcome is a plain object and may be read only after join.
    std::thread worker([&] { outcome = walk_music_files(options, flags, callbacks); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Must stay an EXPECT: a failed ASSERT would return with the thread still joinable, and
    // destroying it would end the whole program.
    EXPECT_EQ(processed.load(), 0) << "a paused walk took a folder, or did not say where it stands";
    // pause stays set, so the waiting walk has to look at cancel too; otherwise join would never
    // return.
    flags.cancel = true; // cancelled while paused
    worker.join();
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.processed, 0);
    EXPECT_EQ(outcome.found, 0);
}

TEST(Walk, CancelStopsBeforeTheNextFolder)
{
    TempDir dir;
    for (int i = 0; i < 20; ++i) touch(dir / "m" / ("d" + std::to_string(i)) / "t.mp3");
    ScanOptions options;
    options.roots = {dir / "m"};
    options.batch_size = 1;
    ScanFlags flags;
    ScanCallbacks callbacks;
    long long seen = 0;
    callbacks.found = [&](std::vector<FoundFile>&& batch) {
        seen += static_cast<long long>(batch.size());
        // Set from inside the callback during the first delivery. The walk may finish the folder
        // it is in but must not take another, so one file out of 20 is found.
        flags.cancel = true;
    };
    const ScanOutcome outcome = walk_music_files(options, flags, callbacks);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.found, 1);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(outcome.processed, 2); // the root and the first sub-folder

    // The program closing ends it the same way.
    ScanFlags fresh;
    callbacks.found = {};
    callbacks.stop_requested = [] { return true; };
    // Needs its own ScanFlags, since cancel is still set in the first one and would end this walk
    // by itself, hiding whether stop_requested works.
    EXPECT_TRUE(walk_music_files(options, fresh, callbacks).stopped);
}

TEST(Walk, UnreadableFoldersArePassedOver)
{
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    TempDir dir;
    touch(dir / "m" / "open" / "a.mp3");
    touch(dir / "m" / "closed" / "b.mp3");
    fs::permissions(dir / "m" / "closed", fs::perms::none);
    const Walk w = walk({dir / "m"}, true, false);
    // The rights come back before the checks, so that the temporary folder can be removed whatever
    // their result.
    fs::permissions(dir / "m" / "closed", fs::perms::owner_all);
    EXPECT_EQ(w.paths(), PathSet{(dir / "m" / "open" / "a.mp3").native()});
    EXPECT_FALSE(w.outcome.stopped);
}

// Run as its own test program inside a private mount namespace (so the
// mounts end with it): a bind mount of a folder of the tree is walked once,
// and another file system mounted inside the tree is not entered.
TEST(WalkMounts, BindMountsOnceOtherFileSystemsNever)
{
    // The variable tells the two runs apart. The outer run starts this same program under unshare
    // with the variable set, and the inner run goes past this block to do the mounting; without it
    // the program would keep starting itself.
    if (!qEnvironmentVariableIsSet("VELMORA_MOUNT_INNER")) {
        QProcess outer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMORA_MOUNT_INNER"), QStringLiteral("1"));
        outer.setProcessEnvironment(env);
        // unshare reports its failure on the error channel, and the search for "unshare failed"
        // needs that text in the same output.
        outer.setProcessChannelMode(QProcess::MergedChannels);
        const QString self = QString::fromStdString(fs::read_symlink("/proc/self/exe").native());
        outer.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("--propagation"),
                                                 QStringLiteral("private"), self,
                                                 QStringLiteral("--gtest_filter=WalkMounts.*")});
        if (!outer.waitForFinished(60000)) GTEST_SKIP() << "unshare did not run";
        const QString out = QString::fromLocal8Bit(outer.readAll());
        // Checked ahead of the exit code and the summary, because an inner run that skipped exits
        // with 0 but has no passed test to show.
        if (out.contains(QStringLiteral("unshare failed")) || out.contains(QStringLiteral("MOUNTS-UNAVAILABLE")))
            GTEST_SKIP() << "no private mounts here: " << out.toStdString();
        EXPECT_EQ(outer.exitCode(), 0) << out.toStdString();
        // An exit code of 0 is not enough: googletest also returns it when the filter matches no
        // test.
        EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
        return;
    }
    TreeDir dir;
    const fs::path root = dir / "tree";
    touch(root / "deep" / "a.mp3");
    touch(root / "deep" / "sub" / "b.flac");
    fs::create_directories(root / "bound");
    fs::create_directories(root / "usb");
    const auto mount = [](const QStringList& args) { return QProcess::execute(QStringLiteral("mount"), args) == 0; };
    if (!mount({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("none"),
                QString::fromStdString((root / "usb").native())}) ||
        !mount({QStringLiteral("--bind"), QString::fromStdString((root / "deep").native()),
                QString::fromStdString((root / "bound").native())})) {
        std::printf("MOUNTS-UNAVAILABLE\n");
        GTEST_SKIP();
    }
    // Written after the mount, so the file lies on the tmpfs and not in the plain folder beneath
    // it.
    touch(root / "usb" / "on_usb.mp3");

    // A bind mount shows the same device and inode numbers as the folder it mirrors, while the
    // tmpfs has a device number of its own.
    const Walk w = walk({root}, true, false);
    // "bound" sorts before "deep": the folder is walked there, once.
    EXPECT_EQ(w.paths(), (PathSet{(root / "bound" / "a.mp3").native(), (root / "bound" / "sub" / "b.flac").native()}));
    EXPECT_EQ(w.files.size(), 2u);
    // The other file system is walked when it is a root of its own.
    EXPECT_EQ(walk({root / "usb"}, true, false).paths(), PathSet{(root / "usb" / "on_usb.mp3").native()});
    // Unmounted before TreeDir removes the tree, since a folder cannot be deleted while something
    // is mounted on it.
    QProcess::execute(QStringLiteral("umount"), {QString::fromStdString((root / "bound").native())});
    QProcess::execute(QStringLiteral("umount"), {QString::fromStdString((root / "usb").native())});
}

TEST(RemainingTime, OnlyAfterTenPathsAndWhileSomeArePending)
{
    EXPECT_FALSE(scan_remaining_seconds(10, 5, 3.0).has_value());
    EXPECT_FALSE(scan_remaining_seconds(50, 0, 3.0).has_value());
    // Eleven paths in 5.5 seconds make 0.5 seconds a path, and 22 pending paths then need 11
    // seconds. With ten paths done, as in the first check, there is no estimate yet.
    EXPECT_DOUBLE_EQ(*scan_remaining_seconds(11, 22, 5.5), 11.0);
}

} // namespace
} // namespace vel
