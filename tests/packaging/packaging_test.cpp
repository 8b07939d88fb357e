// Installation and the Debian package of this build tree: `cmake --install`
// into a temporary DESTDIR puts every file in its XDG place, the desktop
// entry and the AppStream file pass their validators, the installed program
// starts; CPack's .deb holds the same tree with its dependencies and passes
// lintian without errors.

#include "core/json.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/version.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace vel;
using namespace vel::test;

namespace {

// Runs the build tree's own cmake and cpack, found through environment variables, and inspects
// what they produce. Each of the two fixtures does its costly step once per suite, keeps the
// outcome in static members and stops a test in SetUp if that step failed. Both are held against
// the list from expected_files: the install tree for presence, the package for an exact match, so
// a newly installed file has to be added there. Checks that rely on an optional validator come
// last in their test and are skipped when the tool is not found.
struct ToolRun {
    // Stays -1 unless the program ends normally, so a comparison with 0 also catches a crash or a
    // timeout.
    int exit_code = -1;
    QString out;
    QString err;
};

// Blocks until the program ends, then returns its exit code and both streams decoded as UTF-8. If
// the wait fails, the result carries a fixed text in err and none of the real output. The
// arguments are passed as a list without a shell, so paths with spaces need no quoting.
ToolRun run(const QString& program, const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
        int timeout_ms = 120000)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    ToolRun result;
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        // Gives the killed child time to be collected before the QProcess is destroyed.
        process.waitForFinished(2000);
        result.err = QStringLiteral("timed out");
        return result;
    }
    // QProcess defines exitCode only for a normal exit, so a crash is mapped to -1.
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Gives an empty string when the variable is not set.
QString env_path(const char* name) { return qEnvironmentVariable(name); }

// Width and height from a PNG's header; {0, 0} when it is no PNG.
std::pair<int, int> png_size(const fs::path& file)
{
    const std::string bytes = read_text_file(file);
    // 24 bytes reach just past the height: signature 8, chunk length 4, chunk type 4, width 4,
    // height 4. The comparison starts at 1 because the signature's first byte is not a letter.
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0)
        return {0, 0};
    // PNG stores numbers with the high byte first: 00 00 01 00 gives 1 << 8 = 256. The casts to
    // unsigned char keep bytes from 0x80 up from turning negative and spoiling the other bits.
    auto be32 = [&](std::size_t at) {
        return int((unsigned char)bytes[at]) << 24 | int((unsigned char)bytes[at + 1]) << 16 |
               int((unsigned char)bytes[at + 2]) << 8 | int((unsigned char)bytes[at + 3]);
    };
    return {be32(16), be32(20)};
}

// "Key=value" of the [Desktop Entry] group.
std::map<std::string, std::string> desktop_entry(const fs::path& file)
{
    std::map<std::string, std::string> keys;
    for (const QString& line : qs(read_text_file(file)).split(QLatin1Char('\n'))) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Above 0 rules out lines without "=" (-1) and lines with an empty key (0). The split is
        // at the first "=", so a value may contain more of them.
        if (eq > 0 && !line.startsWith(QLatin1Char('#')))
            keys[ss(line.left(eq))] = ss(line.mid(eq + 1));
    }
    return keys;
}

// Serves both the file list and the pixel check: 16 stands for hicolor/16x16/apps/velmora.png,
// which must really measure 16 by 16.
const std::vector<int> ICON_SIZES = {16, 22, 24, 32, 48, 64, 128, 256, 512};

// Every file the installation must hold, relative to the prefix's parent.
std::vector<std::string> expected_files()
{
    // Thirteen fixed files; the loop below adds one PNG for each of the nine icon sizes, 22 in
    // all.
    std::vector<std::string> files = {
        "usr/bin/velmora",
        "usr/bin/velmora-catalog",
        "usr/bin/build_music_library.py",
        "usr/share/applications/velmora.desktop",
        "usr/share/metainfo/app.velmora.Velmora.metainfo.xml",
        "usr/share/icons/hicolor/scalable/apps/velmora.svg",
        "usr/share/velmora/assets/velmora.ico",
        "usr/share/velmora/assets/velmora_logo_64.png",
        "usr/share/doc/velmora/copyright",
        "usr/share/doc/velmora/changelog.gz",
        "usr/share/man/man1/velmora.1.gz",
        "usr/share/man/man1/velmora-catalog.1.gz",
        "usr/share/man/man1/build_music_library.py.1.gz",
    };
    for (int size : ICON_SIZES)
        files.push_back("usr/share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                        "/apps/velmora.png");
    return files;
}

// One installation for every test of the tree.
class InstallTree : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        stage_ = new TempDir();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // CMake puts DESTDIR in front of the prefix, so /usr lands in <stage>/usr and no root
        // rights are needed. The variable is set for the child process only.
        env.insert(QStringLiteral("DESTDIR"), path_qs(stage_->path()));
        install_ = run(env_path("VELMORA_CMAKE"),
                       {QStringLiteral("--install"), env_path("VELMORA_BUILD_DIR"), QStringLiteral("--prefix"),
                        QStringLiteral("/usr")},
                       env);
    }
    static void TearDownTestSuite()
    {
        delete stage_;
        stage_ = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running, so a broken installation shows
    // cmake's output instead of a row of missing files.
    void SetUp() override { ASSERT_EQ(install_.exit_code, 0) << ss(install_.out) << ss(install_.err); }

    // The path must not begin with a slash: joining an absolute path would discard the stage and
    // point into the real system.
    static fs::path staged(const std::string& relative) { return stage_->path() / relative; }

    // A pointer, so that the folder is made and deleted with the suite and not at program start
    // and exit.
    static inline TempDir* stage_ = nullptr;
    static inline ToolRun install_;
};

TEST_F(InstallTree, EveryFileInItsPlace)
{
    for (const std::string& file : expected_files())
        EXPECT_TRUE(fs::is_regular_file(staged(file))) << file;
    // Looks at the execute bit for others, since any user of the system must be able to start the
    // programs.
    for (const char* program : {"usr/bin/velmora", "usr/bin/velmora-catalog", "usr/bin/build_music_library.py"})
        EXPECT_NE(fs::status(staged(program)).permissions() & fs::perms::others_exec, fs::perms::none) << program;
    for (int size : ICON_SIZES) {
        const std::string dir = std::to_string(size) + "x" + std::to_string(size);
        // png_size gives {0, 0} for anything that is no PNG, so a wrong file type fails here as
        // well as a wrong size.
        EXPECT_EQ(png_size(staged("usr/share/icons/hicolor/" + dir + "/apps/velmora.png")), std::make_pair(size, size))
            << dir;
    }
    // The scalable icon must be the source logo, byte for byte.
    EXPECT_EQ(read_text_file(staged("usr/share/icons/hicolor/scalable/apps/velmora.svg")),
              read_text_file(path_from_utf8(ss(env_path("VELMORA_SOURCE_DIR"))) / "assets" / "velmora_logo.svg"));
}

TEST_F(InstallTree, DesktopEntryNamesTheInstalledProgramAndIcon)
{
    const auto entry = desktop_entry(staged("usr/share/applications/velmora.desktop"));
    // An ASSERT, because at("Exec") below would throw on a missing key.
    ASSERT_TRUE(entry.count("Exec"));
    // The value is used whole as a file name under usr/bin, so the check expects a bare command
    // without arguments.
    EXPECT_TRUE(fs::is_regular_file(staged("usr/bin/" + entry.at("Exec")))) << entry.at("Exec");
    EXPECT_TRUE(fs::is_regular_file(staged("usr/share/icons/hicolor/scalable/apps/" + entry.at("Icon") + ".svg")));
    EXPECT_EQ(entry.at("Type"), "Application");

    // The skip comes after the checks that need no tool, so those still count on a machine without
    // it.
    if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
        GTEST_SKIP() << "desktop-file-validate is not installed (Debian package desktop-file-utils)";
    const ToolRun check = run(QStringLiteral("desktop-file-validate"), {path_qs(staged("usr/share/applications/velmora.desktop"))});
    EXPECT_EQ(check.exit_code, 0) << ss(check.out) << ss(check.err);
    EXPECT_TRUE(check.out.trimmed().isEmpty()) << ss(check.out); // not even a hint
}

TEST_F(InstallTree, MetainfoValidatesAndMatchesTheProgram)
{
    const fs::path file = staged("usr/share/metainfo/app.velmora.Velmora.metainfo.xml");
    // Both searches below are plain text matches, so quoting and spacing in the file matter. The
    // quote after the version keeps 1.2 from matching 1.20.
    const QString xml = qs(read_text_file(file));
    EXPECT_TRUE(xml.contains(QStringLiteral("<launchable type=\"desktop-id\">velmora.desktop</launchable>")));
    // The release shown is the version the program reports.
    EXPECT_TRUE(xml.contains(QStringLiteral("<release version=\"%1\"").arg(QString::fromLatin1(APP_VERSION))))
        << "metainfo release is not " << APP_VERSION;

    if (QStandardPaths::findExecutable(QStringLiteral("appstreamcli")).isEmpty())
        GTEST_SKIP() << "appstreamcli is not installed (Debian package appstream)";
    // Without network access the result does not depend on whether the linked pages can be
    // reached.
    const ToolRun check = run(QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"), path_qs(file)});
    EXPECT_EQ(check.exit_code, 0) << ss(check.out) << ss(check.err);
}

TEST_F(InstallTree, InstalledProgramsStartFromTheirPlace)
{
    // The script hands over to the velmora-catalog beside it.
    const ToolRun script = run(path_qs(staged("usr/bin/build_music_library.py")), {QStringLiteral("--help")});
    EXPECT_EQ(script.exit_code, 0) << ss(script.err);
    // This usage line names velmora-catalog, which shows that the script passed the call on.
    EXPECT_TRUE(script.out.contains(QStringLiteral("velmora-catalog --demo N"))) << ss(script.out);

    // What the desktop entry starts: the window comes up and paints a library.
    TempDir scratch;
    Json record = Json::object();
    record["track_id"] = "t-1";
    record["title"] = "Morning Rain";
    make_working_folder(scratch.path() / "root", catalog_of({record}));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets Qt open windows without a display server.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VELMORA_ROOT"), path_qs(scratch.path() / "root"));
    // Makes the program end by itself; otherwise run would wait the full 30 seconds and report -1.
    env.insert(QStringLiteral("VELMORA_EXIT_AFTER_FIRST_PAINT"), QStringLiteral("1"));
    // No bus listens at this path, which keeps the program away from the session bus of whoever
    // runs the test.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/velmora-bus"));
    const ToolRun app = run(path_qs(staged("usr/bin/velmora")), {}, env, 30000);
    EXPECT_EQ(app.exit_code, 0) << ss(app.err);
    // Exit code 0 alone would not prove that a window was drawn, so the message on stderr is
    // required too.
    EXPECT_TRUE(app.err.contains(QStringLiteral("first paint"))) << ss(app.err);
}

// Without a library anywhere, an installed program works in ~/Velmora and
// never writes into the system folder it was started from.
TEST_F(InstallTree, WithoutALibraryTheInstalledProgramUsesTheHomeFolder)
{
    TempDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A fresh home keeps the user's real ~/Velmora out of the test and shows what the program
    // creates there itself.
    env.insert(QStringLiteral("HOME"), path_qs(home.path()));
    // A root inherited from the environment would name a folder, and the fallback to the home
    // folder would not be tested.
    env.remove(QStringLiteral("VELMORA_ROOT"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/velmora-bus"));
    // Started directly and not through run, because this program stays open and has to be stopped
    // once its settings appear.
    QProcess app;
    app.setProcessEnvironment(env);
    // The working directory is the new, empty home, so no library can turn up there either.
    app.setWorkingDirectory(path_qs(home.path()));
    app.start(path_qs(staged("usr/bin/velmora")), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    // It says the catalog is missing and waits for the user; its settings
    // are written by then.
    const fs::path settings = home.path() / "Velmora" / "assets" / "music_cache" / "velmora_settings.json";
    EXPECT_TRUE(wait_until([&] { return fs::exists(settings); }, 20000)) << "no settings in ~/Velmora";
    app.kill();
    app.waitForFinished(5000);
    // Checked after the process has been killed and waited for, so that it can no longer write
    // anything. These are the places an installation in use as working folder would fill.
    EXPECT_FALSE(fs::exists(staged("usr/bin/assets")));
    EXPECT_FALSE(fs::exists(staged("usr/bin/velmora_root.txt")));
}

// One package for every test of it.
class DebianPackage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        out_ = new TempDir();
        cpack_ = run(env_path("VELMORA_CPACK"),
                     {QStringLiteral("--config"), QDir(env_path("VELMORA_BUILD_DIR")).filePath(QStringLiteral("CPackConfig.cmake")),
                      QStringLiteral("-B"), path_qs(out_->path())});
        // Also runs when cpack failed: the folder exists, so the list just stays empty and SetUp
        // reports the exit code.
        for (const auto& item : fs::directory_iterator(out_->path()))
            if (item.path().extension() == ".deb")
                debs_.push_back(item.path());
    }
    static void TearDownTestSuite()
    {
        delete out_;
        out_ = nullptr;
        // The vector is static, so without clearing it a repeated run of the suite would find two
        // packages and fail the count.
        debs_.clear();
    }
    void SetUp() override
    {
        ASSERT_EQ(cpack_.exit_code, 0) << ss(cpack_.out) << ss(cpack_.err);
        // deb() takes the first entry without a check of its own, so exactly one package must be
        // there before a test body runs.
        ASSERT_EQ(debs_.size(), 1u);
    }
    static QString deb() { return path_qs(debs_.front()); }
    // The exit code is dropped: if dpkg-deb fails, the field comes back empty and the caller's
    // comparison fails.
    static QString field(const char* name)
    {
        return run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), deb(), QString::fromLatin1(name)}).out.trimmed();
    }

    static inline TempDir* out_ = nullptr;
    static inline ToolRun cpack_;
    static inline std::vector<fs::path> debs_;
};

TEST_F(DebianPackage, HoldsTheInstallTreeOwnedByRoot)
{
    const ToolRun contents = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), deb()});
    ASSERT_EQ(contents.exit_code, 0) << ss(contents.err);
    std::set<std::string> files;
    for (const QString& line : contents.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList columns = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        // A listing line has mode, owner, size, date, time and path, so the path is columns[5] and
        // six columns are the minimum.
        ASSERT_GE(columns.size(), 6) << ss(line);
        EXPECT_EQ(columns[1], QStringLiteral("root/root")) << ss(line);
        // Directories, whose mode starts with "d", are checked for their owner above but left out
        // of the file comparison.
        if (!columns[0].startsWith(QLatin1Char('d')))
            files.insert(ss(columns[5]));
    }
    std::set<std::string> expected;
    for (const std::string& file : expected_files())
        expected.insert("./" + file);
    // Comparing whole sets fails on a surplus file as well as on a missing one.
    EXPECT_EQ(files, expected);
}

TEST_F(DebianPackage, NamesItsDependencies)
{
    EXPECT_EQ(field("Package"), QStringLiteral("velmora"));
    EXPECT_EQ(field("Version"), QString::fromLatin1(APP_VERSION));
    EXPECT_EQ(field("Section"), QStringLiteral("sound"));
    // The two lists are matched differently. ffmpeg and python3 must be entries of their own
    // between the commas, without a version. The libraries need " (" after the name, so they must
    // carry a version condition and a longer package name does not pass.
    const QString depends = field("Depends");
    // ToolRun as child processes: ffplay, ffmpeg, ffprobe and the script's python3.
    for (const char* package : {"ffmpeg", "python3"})
        EXPECT_TRUE(depends.split(QStringLiteral(", ")).contains(QString::fromLatin1(package))) << package << ": " << ss(depends);
    // Linked, found by dpkg-shlibdeps.
    for (const char* library : {"libc6", "libqt6widgets6", "libqt6dbus6", "libcurl4", "libsqlite3-0", "libzip4"})
        EXPECT_TRUE(depends.contains(QString::fromLatin1(library) + QStringLiteral(" ("))) << library << ": " << ss(depends);
    // Asked from dpkg, so the expected file name fits the machine the test runs on, for example
    // with amd64 at the end.
    const QString arch = run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")}).out.trimmed();
    EXPECT_EQ(debs_.front().filename().string(), "velmora_" + std::string(APP_VERSION) + "_" + ss(arch) + ".deb");
}

TEST_F(DebianPackage, LintianFindsNoErrors)
{
    if (QStandardPaths::findExecutable(QStringLiteral("lintian")).isEmpty())
        GTEST_SKIP() << "lintian is not installed (Debian package lintian)";
    // Only errors change lintian's exit code here; warnings do not fail the test.
    const ToolRun check = run(QStringLiteral("lintian"), {QStringLiteral("--fail-on"), QStringLiteral("error"), deb()});
    EXPECT_EQ(check.exit_code, 0) << ss(check.out) << ss(check.err);
    EXPECT_FALSE(check.out.contains(QStringLiteral("E: "))) << ss(check.out);
}

} // namespace
