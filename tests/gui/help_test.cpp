// The command line of the real program: --help / -h print the German usage
// and open no window; unknown arguments are ignored.

#include "app/music_library_app.h"
#include "core/json.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

using namespace vel;
using namespace vel::test;

namespace {

// The test run has to set VELMORA_BIN_DIR to the folder with the built program.
QString velmora_binary()
{
    return QDir(qEnvironmentVariable("VELMORA_BIN_DIR")).filePath(QStringLiteral("velmora"));
}

// Look at `finished` first: it is false when the program could not start or ran out of time, and
// the exit code then says nothing about a normal end.
struct ProcessRun {
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
    bool finished = false;
};

ProcessRun run_velmora(const QStringList& args, const QProcessEnvironment& env, int timeout_ms = 20000)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(velmora_binary(), args);
    ProcessRun run;
    run.finished = process.waitForFinished(timeout_ms);
    // A program that hangs is killed and then waited for, so that no process outlives the test and
    // its output so far can still be read.
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.exit_code = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Compared byte for byte with both help_text() and the output of the real program. The version
// line and the mixed spelling ("prüft" beside "waehlbaren") are part of it, so a change to the
// help text has to be made here too.
const char* const EXPECTED_HELP =
    "Velmora 2026.06.04.2\n"
    "\n"
    "Aufruf:\n"
    "  velmora                 startet die grafische App\n"
    "  velmora --update-check  startet die App und prüft sofort auf Updates\n"
    "  velmora --self-test     führt den GUI-Regressionstest aus und beendet sich\n"
    "  velmora --help          zeigt diese Hilfe\n"
    "\n"
    "Die Musikdaten liegen im waehlbaren Arbeitsordner unter assets/music_cache.\n"
    "Der aktuelle Arbeitsordner wird per velmora_root.txt gemerkt.\n"
    "\n";

} // namespace

TEST(HelpText, UsageLinesShareOneDescriptionColumn)
{
    EXPECT_EQ(help_text("velmora"), EXPECTED_HELP);
    // A longer program name moves all descriptions together.
    const std::string help = help_text("Velmora.exe");
    // Distance in bytes from the start of the line to the description. On the first line rfind()
    // finds no line break and returns npos, and npos + 1 wraps to 0, the right start.
    const auto column_of = [&](const std::string& description) {
        const std::size_t at = help.find(description);
        const std::size_t line_start = help.rfind('\n', at) + 1;
        return at - line_start;
    };
    // The longest usage sets the column: 2 spaces, "Velmora.exe" with 11 characters, a space,
    // "--update-check" with 14 and 2 more spaces make 30.
    EXPECT_EQ(column_of("startet die grafische App"), 30u);
    EXPECT_EQ(column_of("startet die App und"), 30u);
    EXPECT_EQ(column_of("führt den GUI-Regressionstest"), 30u);
    EXPECT_EQ(column_of("zeigt diese Hilfe"), 30u);
    EXPECT_NE(help.find("  Velmora.exe --update-check  startet"), std::string::npos);
}

TEST(HelpText, HelpPrintsAndOpensNoWindow)
{
    // No display at all: a window (or even a GUI application object) would fail.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Help has to win wherever it stands: alone, after an option that would start the app or the
    // self-test, and between an unknown argument and a known one.
    const QStringList cases[] = {{QStringLiteral("--help")},
                                 {QStringLiteral("-h")},
                                 {QStringLiteral("--update-check"), QStringLiteral("--help")},
                                 {QStringLiteral("--self-test"), QStringLiteral("-h")},
                                 {QStringLiteral("--bogus"), QStringLiteral("-h"), QStringLiteral("--update-check")}};
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const ProcessRun run = run_velmora(args, env);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
        EXPECT_EQ(run.out.toStdString(), EXPECTED_HELP);
    }
}

TEST(HelpText, UnknownArgumentStillOpensTheWindow)
{
    TempDir dir;
    const fs::path root = dir / "root";
    write_text_file(root / "assets" / "music_cache" / "music_library.json",
                    dump_json(Json{{"records", Json::array({Json{{"title", "Eins"}}})}}));
    const fs::path shot = dir / "shot.png";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VELMORA_ROOT"), QString::fromStdString(root.string()));
    // With this variable set the program saves a picture of its window and closes by itself;
    // otherwise it would stay open until run_velmora() kills it.
    env.insert(QStringLiteral("VELMORA_SCREENSHOT"), QString::fromStdString(shot.string()));
    const ProcessRun run = run_velmora({QStringLiteral("--no-such-option")}, env);
    ASSERT_TRUE(run.finished) << "the window did not close after its screenshot";
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    // Empty output shows that the unknown argument did not lead to the help text.
    EXPECT_TRUE(run.out.isEmpty());
    // The window was built and drawn at its start size (menu bar included).
    const QImage image(QString::fromStdString(shot.string()));
    ASSERT_FALSE(image.isNull()) << run.err.toStdString();
    EXPECT_EQ(image.size(), QSize(1320, 780));
}
