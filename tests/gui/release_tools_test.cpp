// The release health window, the code-signing notes, the installation check
// and the error package, driven through their menu operations.

#include "frame_fixture.h"

#include "core/app_log.h"
#include "core/text.h"
#include "core/version.h"
#include "core/zip_archive.h"
#include "support/static_http_server.h"
#include "tools/release/release_health_window.h"
#include "widgets/table_window.h"

#include <QPushButton>
#include <QTreeWidget>

#include <csignal>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace vel::test {
namespace {

// Null as long as no visible top-level window has exactly this title, so it can be polled. Titles
// are translated: pass the text of the language in use.
QWidget* window_titled(const QString& title)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title) return w;
    return nullptr;
}

// Reads top-level items only. A null tree gives no rows, so the check on the result fails instead
// of the test crashing.
std::vector<std::vector<std::string>> tree_rows(QTreeWidget* tree)
{
    std::vector<std::vector<std::string>> out;
    for (int r = 0; tree && r < tree->topLevelItemCount(); ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < tree->columnCount(); ++c) row.push_back(ss(tree->topLevelItem(r)->text(c)));
        out.push_back(row);
    }
    return out;
}

std::vector<std::string> headings(QTreeWidget* tree)
{
    std::vector<std::string> out;
    for (int c = 0; tree && c < tree->columnCount(); ++c) out.push_back(ss(tree->headerItem()->text(c)));
    return out;
}

std::vector<std::string> table_window_headings(QWidget* window)
{
    std::vector<std::string> out;
    for (int c = 0; c < table_window_column_count(window); ++c) out.push_back(table_window_heading(window, c));
    return out;
}

// The first row with this area and field, or null. The pointer goes into rows, so it holds only
// until that vector is changed or assigned anew.
const std::vector<std::string>* row_of(const std::vector<std::vector<std::string>>& rows, const std::string& area,
                                       const std::string& field)
{
    for (const auto& row : rows)
        if (row.size() > 1 && row[0] == area && row[1] == field) return &row;
    return nullptr;
}

// The folder must exist, since the iterator gets no error code and throws otherwise. Only the
// start of the name is checked, so an unfinished file under that prefix would count too.
std::vector<fs::path> packages_in(const fs::path& folder)
{
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (starts_with(path_to_utf8(entry.path().filename()), "velmora_error_package_")) out.push_back(entry.path());
    return out;
}

class ReleaseToolsTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        make_root(dir / "root", small_catalog());
        start();
    }
    // The other windows go first while the main window stays, because its context is needed to
    // wait for the jobs. Waiting before the base clean-up keeps a job from working on a root that
    // is being taken apart.
    void TearDown() override
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != main_window.get() && w->isVisible()) w->close();
        EXPECT_TRUE(main_window->ctx().jobs().wait_for_idle(20000));
        FrameTest::TearDown();
    }
    ReleaseHealthWindow* health_window() const
    {
        return main_window->findChild<ReleaseHealthWindow*>(QStringLiteral("release_health_window"));
    }

    // Members are built before SetUp runs, so the app already starts with a feed that cannot be
    // reached and no test depends on a server.
    ScopedEnv feed{"VELMORA_UPDATE_URL", unreachable_feed_url()};
    // Signing settings of the machine that runs the tests must not turn up in the rows.
    ScopedEnv key_file{"VEL_SIGN_PFX", std::nullopt};
    ScopedEnv fingerprint{"VEL_SIGN_CERT_SHA1", std::nullopt};
};

TEST_F(ReleaseToolsTest, ReleaseHealthShowsItIsCheckingThenTheRows)
{
    // Overrides the fixture's setting for this test. The file is never created, hence the "False"
    // further down.
    ScopedEnv missing_key("VEL_SIGN_PFX", path_to_utf8(dir / "missing.key"));
    ASSERT_TRUE(main_window->run_operation("show_release_health"));
    ReleaseHealthWindow* window = health_window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Release-Health..."));
    EXPECT_EQ(window->size(), QSize(940, 560));
    EXPECT_EQ(headings(window->tree()), (std::vector<std::string>{"Gruppe", "Feld", "Wert"}));
    // At once: one row saying it runs (the rows come from a worker).
    auto rows = tree_rows(window->tree());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][2], "Release-Health wird geprueft...");

    ASSERT_TRUE(wait_until([&] { return !window->collecting(); }, 20000));
    rows = tree_rows(window->tree());
    ASSERT_NE(row_of(rows, "App", "Version"), nullptr);
    EXPECT_EQ(row_of(rows, "Katalog", "Tracks")->at(2), "3");
    EXPECT_EQ(row_of(rows, "Code-Signing", "VEL_SIGN_PFX")->at(2), path_to_utf8(dir / "missing.key"));
    EXPECT_EQ(row_of(rows, "Code-Signing", "VEL_SIGN_PFX exists")->at(2), "False");
    ASSERT_NE(row_of(rows, "Website", "version.json"), nullptr) << "no website here: one row with the error";
    EXPECT_EQ(main_window->status_text(), QStringLiteral("Release-Health geprueft."));

    // Refresh empties the table first; a second window is not opened.
    main_window->set_status(std::string("-"));
    // The status was overwritten just before; otherwise the wait below would be met by the text
    // left from the first run.
    window->refresh_button()->click();
    EXPECT_EQ(tree_rows(window->tree()).size(), 1u);
    ASSERT_TRUE(main_window->run_operation("show_release_health"));
    EXPECT_EQ(main_window->findChildren<ReleaseHealthWindow*>().size(), 1);
    ASSERT_TRUE(wait_until([&] { return main_window->status_text() == QStringLiteral("Release-Health geprueft."); }, 20000));

    window->signing_button()->click();
    QWidget* notes = window_titled(QStringLiteral("Code-Signing"));
    ASSERT_NE(notes, nullptr);
    const auto note_rows = table_window_rows(notes);
    ASSERT_GE(note_rows.size(), 5u);
    EXPECT_EQ(note_rows[0][0], "Hinweis");
    EXPECT_EQ(note_rows[0][1], main_window->text("code_signing_hint"));
    EXPECT_EQ(note_rows[1], (std::vector<std::string>{"VEL_SIGN_PFX", path_to_utf8(dir / "missing.key")}));
    EXPECT_EQ(note_rows[2], (std::vector<std::string>{"VEL_SIGN_CERT_SHA1", ""}));
}

TEST_F(ReleaseToolsTest, ClosingTheHealthWindowWhileItCollectsIsSafe)
{
    ASSERT_TRUE(main_window->run_operation("show_release_health"));
    // The window is deleted some time after close(); the QPointer shows when that has happened.
    QPointer<ReleaseHealthWindow> window = health_window();
    ASSERT_TRUE(window);
    window->close();
    ASSERT_TRUE(wait_until([&] { return window.isNull(); }, 5000));
    EXPECT_TRUE(main_window->ctx().jobs().wait_for_idle(20000));
    // The job runs to its end, but with the window gone its result must not be reported as a
    // finished check.
    EXPECT_NE(main_window->status_text(), QStringLiteral("Release-Health geprueft."));
}

TEST_F(ReleaseToolsTest, InstallationCheckTable)
{
    main_window->set_language("en");
    ASSERT_TRUE(main_window->run_operation("show_release_self_test"));
    QWidget* window = nullptr;
    // The lambda stores what it found in window, so the wait hands over the pointer as well.
    ASSERT_TRUE(wait_until([&] { return (window = window_titled(QStringLiteral("Check installation..."))) != nullptr; }, 20000));
    EXPECT_EQ(table_window_headings(window), (std::vector<std::string>{"Group", "Check", "Status", "Value"}));
    const auto rows = table_window_rows(window);
    // The checks below address rows by number, so a check added to the table shifts these indexes.
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"App", "Version", "OK", std::string(APP_VERSION) + " / " + APP_BUILD}));
    // Group names such as this one stay German under the English headings.
    EXPECT_EQ(rows[6], (std::vector<std::string>{"Daten", "Tracks", "OK", "3"}));
    EXPECT_EQ(rows[8][0], "Website");
    EXPECT_EQ(rows[8][1], "version.json");
    EXPECT_EQ(rows[8][2], "WARN");
    for (const auto& row : rows) EXPECT_TRUE(row[2] == "OK" || row[2] == "WARN") << row[1];
}

TEST_F(ReleaseToolsTest, ErrorPackageListsItsMembersFirstThenWrites)
{
    write_text_file(paths().app_log, "2026-06-04 10:00:00 | hello\n");
    // A foreign file in the root: the question and the closing notice have to name it, while the
    // archive must not hold it.
    write_text_file(paths().root / "NEXT_CHAT_PROMPT.md", "not ours");

    // Declined: nothing is written.
    ASSERT_TRUE(main_window->run_operation("create_error_package"));
    ASSERT_EQ(dialogs->count("yes_no"), 1);
    const QString question = dialogs->last("yes_no")->text;
    for (const char* part : {"system_info.json", "velmora_app.log", "music_library.json", "NEXT_CHAT_PROMPT.md", "Bytes"})
        EXPECT_TRUE(question.contains(QString::fromUtf8(part))) << ss(question);
    EXPECT_EQ(dialogs->last("yes_no")->title, QStringLiteral("Fehlerpaket erstellen..."));
    EXPECT_TRUE(packages_in(paths().cache_dir).empty());

    dialogs->yes_no_answers.push_back(true);
    ASSERT_TRUE(main_window->run_operation("create_error_package"));
    ASSERT_TRUE(wait_until([&] { return dialogs->count("info") == 1; }, 20000)) << dialogs->transcript();
    const auto packages = packages_in(paths().cache_dir);
    ASSERT_EQ(packages.size(), 1u);
    const std::string path = path_to_utf8(packages[0]);
    EXPECT_EQ(dialogs->last("info")->title, QStringLiteral("Velmora"));
    EXPECT_TRUE(dialogs->last("info")->text.startsWith(QStringLiteral("Fehlerpaket erstellt: ") + qs(path)));
    EXPECT_TRUE(dialogs->last("info")->text.contains(QStringLiteral("NEXT_CHAT_PROMPT.md")));
    EXPECT_EQ(main_window->status_text(), QStringLiteral("Fehlerpaket erstellt: ") + qs(path));
    EXPECT_TRUE(ends_with(trim(read_text_file(paths().app_log)), "Fehlerpaket erstellt: " + path));

    ZipReader zip(packages[0]);
    std::vector<std::string> members;
    for (const ZipMember& member : zip.members()) members.push_back(member.name);
    // Compared in full and in order, which also proves that the foreign file was left out.
    EXPECT_EQ(members, (std::vector<std::string>{"system_info.json", "velmora_app.log", "music_library.json",
                                                 "velmora_settings.json"}));
    // One line only: the success line is logged after the package is made, so the packed log does
    // not have it. The second argument, 1 << 20, is 1 MiB, far more than this line needs.
    EXPECT_EQ(zip.read(*zip.find("velmora_app.log"), 1 << 20), "2026-06-04 10:00:00 | hello\n");
}

#ifndef _WIN32
TEST_F(ReleaseToolsTest, ErrorPackageThatCannotBeWrittenSaysSo)
{
    // Random bytes do not compress: the archive outgrows the size limit
    // that stands in for a full disk.
    std::string noise;
    std::uint32_t x = 99;
    // The fixed seed gives the same bytes in each run. The 32-bit product wraps, and the top byte
    // is taken because the low bits of such a generator repeat quickly. First step: 99 *
    // 1103515245 + 12345 wraps to 1873839200, whose top byte is 111.
    for (int i = 0; i < 256 * 1024; ++i) noise += static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    write_text_file(paths().cache_dir / "music_library.sqlite", noise);

    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // A write past the size limit raises SIGXFSZ, which by default ends the process. Ignored, it
    // lets the write fail with an error the app can report, so this has to come before the limit
    // is set.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit goes down, to 128 KiB against 256 KiB of noise. The hard limit stays, so
    // that the old value can be set again.
    small.rlim_cur = 128 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    dialogs->yes_no_answers.push_back(true);
    main_window->run_operation("create_error_package");
    // Kept in a variable instead of asserted here: an early return would leave the limit and the
    // ignored signal to the tests that follow.
    const bool told = wait_until([&] { return dialogs->count("error") == 1; }, 20000);
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Comes after the limit is back, so that no write can hit the small limit with the default
    // handler in place.
    std::signal(SIGXFSZ, old_handler);

    ASSERT_TRUE(told) << dialogs->transcript();
    EXPECT_TRUE(dialogs->last("error")->text.startsWith(QStringLiteral("Fehlerpaket konnte nicht erstellt werden:\n")))
        << ss(dialogs->last("error")->text);
    EXPECT_EQ(dialogs->count("info"), 0);
    EXPECT_TRUE(main_window->status_text().startsWith(QStringLiteral("Fehlerpaket konnte nicht erstellt werden")));
    EXPECT_TRUE(packages_in(paths().cache_dir).empty()) << "neither the archive nor its temporary file is left";
    EXPECT_TRUE(contains(read_text_file(paths().app_log), "Fehlerpaket fehlgeschlagen: "));
}
#endif

} // namespace
} // namespace vel::test
