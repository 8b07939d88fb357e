// The update check against a local feed: the question for a newer version
// (grace period or hint, website), the answers of a manual check, the quiet
// check's silence, the settings it writes, a newer version asked about once
// when both checks run, and message boxes that show feed texts as text.

#include "frame_fixture.h"

#include "core/settings.h"
#include "core/text.h"
#include "core/version.h"
#include "platform/dialogs.h"
#include "support/fake_web.h"
#include "tools/update/update_feature.h"

#include <QDate>
#include <QMessageBox>
#include <QTimer>

namespace vel::test {
namespace {

// Runs the app against a local feed server and checks what the user is asked or told, what the
// status line shows and which settings are saved. A test picks a feed path; start_with_feed puts
// its address into the environment and starts the app on a fresh root. run_checks then starts
// operations and waits for their finish signals, after which the tests read the recorded dialogs,
// opened URLs and settings file. The server is one static object built on first use and shared by
// the tests, so each begins by asserting that it is up.
FakeWeb& web()
{
    static FakeWeb server;
    return server;
}

class UpdateTest : public FrameTest {
protected:
    MusicLibraryApp& start_with_feed(const std::string& feed_path, const std::string& language = "en")
    {
        // Assignment alone would build the new guard first and destroy the old one after it, which
        // would put the old value over the new address.
        env_.reset(); // the old value comes back before the new one is set
        env_ = std::make_unique<ScopedEnv>("VELMORA_UPDATE_URL", web().url(feed_path));
        make_root(dir / "root", small_catalog(), language);
        return start();
    }

    // Looked up on each call because tests replace the main window. It dereferences the result, so
    // the app must have been started.
    UpdateCheck& check() { return *main_window->ctx().findChild<UpdateCheck*>(); }

    // Runs the operations and waits until every check they started is handled.
    void run_checks(const std::vector<std::string>& operations)
    {
        // The spy is attached before the first operation starts, so no finish signal is missed.
        // The operations all start before the wait, so two checks can overlap.
        QSignalSpy done(&check(), &UpdateCheck::check_finished);
        for (const std::string& operation : operations) ASSERT_TRUE(main_window->run_operation(operation)) << operation;
        ASSERT_TRUE(wait_until([&] { return done.count() == static_cast<int>(operations.size()); }, 10000))
            << dialogs->transcript();
    }

    // Read from the file, so a value that was set only in memory does not pass.
    Json saved_settings() { return load_settings(paths().settings); }

    // A member, so that the feed address stays set after start_with_feed returns and a second
    // start() in the same test uses it too.
    std::unique_ptr<ScopedEnv> env_;
};

TEST_F(UpdateTest, ANewerVersionWithoutDateAsksWithTheFullGracePeriod)
{
    ASSERT_TRUE(web().ok());
    MusicLibraryApp& app = start_with_feed("/feed/newer");
    dialogs->yes_no_answers.push_back(true);
    // Spied by hand instead of through run_checks, because the status text has to be read between
    // the start of the check and its end.
    QSignalSpy done(&check(), &UpdateCheck::check_finished);
    ASSERT_TRUE(app.run_operation("check_for_updates:manual"));
    EXPECT_EQ(app.status_text(), QStringLiteral("Check for updates..."));
    ASSERT_TRUE(wait_until([&] { return done.count() == 1; }, 10000));
    ASSERT_EQ(dialogs->count("yes_no"), 1) << dialogs->transcript();
    // The feed gives no release date, so today stands in for it: no day has passed and all 60
    // remain.
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    EXPECT_EQ(dialogs->last("yes_no")->title, QStringLiteral("Update available"));
    EXPECT_EQ(dialogs->last("yes_no")->text, QStringLiteral("Version 2099.1.1 is available (") + today +
                                                 QStringLiteral(").\nPlease update within 60 days.\n\nhttps://velmora.app/"));
    EXPECT_EQ(desktop->opened_urls, std::vector<QString>{QString::fromUtf8(APP_WEBSITE)}) << "Yes opens the website";
    const Json saved = saved_settings();
    EXPECT_EQ(saved["last_update_check"], ss(today));
    EXPECT_EQ(saved["last_update_seen_version"], "2099.1.1");
}

TEST_F(UpdateTest, TheQuietCheckAsksTooAndAnOldReleaseGetsTheHint)
{
    ASSERT_TRUE(web().ok());
    // 75 days is past the 60-day period, so the text carries the plain request instead of a number
    // of days.
    start_with_feed("/feed/newer?days_ago=75", "de");
    run_checks({"check_for_updates_on_start"}); // the fake answers No
    ASSERT_EQ(dialogs->count("yes_no"), 1) << dialogs->transcript();
    EXPECT_EQ(dialogs->last("yes_no")->title, QStringLiteral("Update verfügbar"));
    EXPECT_TRUE(dialogs->last("yes_no")->text.contains(QStringLiteral(").\nBitte Velmora aktualisieren.\n\n")))
        << dialogs->transcript();
    EXPECT_TRUE(desktop->opened_urls.empty()) << "No opens nothing";
}

TEST_F(UpdateTest, ManualAndQuietAnswersForVersionsThatAreNotNewer)
{
    ASSERT_TRUE(web().ok());
    struct Case {
        const char* feed;
        const char* online;
    };
    // The expected texts below spell out 2026.06.04.2, so a change of APP_VERSION needs these rows
    // and texts changed with it.
    const Case cases[] = {
        {"/feed/equal", APP_VERSION},
        {"/feed/beta", "2026.06.04.2-beta"}, // the same key: not newer
        {"/feed/older", "2026.06.04"},
        {"/feed/empty", "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.feed);
        MusicLibraryApp& app = start_with_feed(c.feed);
        run_checks({"check_for_updates:manual"});
        EXPECT_EQ(dialogs->count("yes_no"), 0);
        ASSERT_EQ(dialogs->count("info"), 1) << dialogs->transcript();
        EXPECT_EQ(dialogs->last("info")->title, QStringLiteral("Velmora"));
        EXPECT_EQ(dialogs->last("info")->text, QStringLiteral("Installed: 2026.06.04.2\nOnline: ") + qs(c.online) +
                                                   QStringLiteral("\nNo update needed."));
        EXPECT_EQ(app.status_text(),
                  QStringLiteral("Installed 2026.06.04.2, online ") + qs(c.online) + QStringLiteral(": no update needed."));

        // The counts add up over checks, so the manual answer is removed before the quiet check is
        // judged.
        dialogs->clear();
        // A marker text, so that "Ready" afterwards proves the quiet check reset the status line.
        // After a failed check the marker stays.
        app.set_status(std::string("busy"));
        run_checks({"check_for_updates_on_start"});
        EXPECT_TRUE(dialogs->calls.empty()) << dialogs->transcript();
        EXPECT_EQ(app.status_text(), QStringLiteral("Ready"));
        // The window goes before its folder is deleted, and the next row starts without the
        // settings saved by this one.
        main_window.reset();
        fs::remove_all(dir / "root");
    }
}

TEST_F(UpdateTest, FailuresAreToldOnlyByTheManualCheckAndLeaveTheSettings)
{
    ASSERT_TRUE(web().ok());
    struct Case {
        const char* feed;
        const char* reason;
    };
    // The reasons are looked for as part of the warning and stay English although the app runs in
    // German.
    const Case cases[] = {
        {"/feed/404", "HTTP 404"},
        {"/feed/invalid", "invalid JSON"},
        {"/feed/array", "not a JSON object"},
        {"/feed/huge", "too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.feed);
        MusicLibraryApp& app = start_with_feed(c.feed, "de");
        app.set_status(std::string("busy"));
        // The quiet check goes first, while no dialog has been recorded and the marker is still in
        // the status line.
        run_checks({"check_for_updates_on_start"});
        EXPECT_TRUE(dialogs->calls.empty()) << dialogs->transcript();
        EXPECT_EQ(app.status_text(), QStringLiteral("busy")) << "the quiet check says nothing at all";

        run_checks({"check_for_updates:manual"});
        ASSERT_EQ(dialogs->count("warning"), 1) << dialogs->transcript();
        EXPECT_EQ(dialogs->last("warning")->title, QStringLiteral("Velmora"));
        EXPECT_TRUE(dialogs->last("warning")->text.startsWith(QStringLiteral("Updateprüfung nicht erreichbar: ")));
        EXPECT_TRUE(dialogs->last("warning")->text.contains(qs(c.reason))) << dialogs->transcript();
        // Neither failed check may count as done, so the date is absent from the file and the seen
        // version from the settings in memory.
        EXPECT_FALSE(saved_settings().contains("last_update_check"));
        EXPECT_FALSE(app.settings().contains("last_update_seen_version"));
        main_window.reset();
        fs::remove_all(dir / "root");
    }
}

TEST_F(UpdateTest, AFeedWithAByteOrderMarkIsRead)
{
    ASSERT_TRUE(web().ok());
    start_with_feed("/feed/bom");
    run_checks({"check_for_updates:manual"});
    // A feed that could not be parsed would end in a warning, as "/feed/invalid" does.
    EXPECT_EQ(dialogs->count("warning"), 0) << dialogs->transcript();
    EXPECT_EQ(dialogs->count("yes_no"), 1);
}

TEST_F(UpdateTest, ANewerVersionIsAskedAboutOnceWhenBothChecksRun)
{
    ASSERT_TRUE(web().ok());
    start_with_feed("/feed/newer");
    // As after "--update-check": the check with messages, then the quiet one.
    run_checks({"check_for_updates:manual", "check_for_updates_on_start"});
    EXPECT_EQ(dialogs->count("yes_no"), 1) << dialogs->transcript();
    // The other way round while both are on their way.
    dialogs->clear();
    main_window.reset();
    // Starts again without make_root, so the settings saved by the first run are still there.
    start();
    run_checks({"check_for_updates_on_start", "check_for_updates:manual"});
    EXPECT_EQ(dialogs->count("yes_no"), 1) << dialogs->transcript();
    // A quiet check later does not ask again; the menu's check does.
    run_checks({"check_for_updates_on_start"});
    // Not cleared since the pair above, so still one means the quiet check added no question, and
    // two below means the manual one did.
    EXPECT_EQ(dialogs->count("yes_no"), 1);
    run_checks({"check_for_updates:manual"});
    EXPECT_EQ(dialogs->count("yes_no"), 2);
}

TEST_F(UpdateTest, TextsFromTheFeedAreShownOnOneLineAsPlainText)
{
    ASSERT_TRUE(web().ok());
    start_with_feed("/feed/markup");
    run_checks({"check_for_updates:manual"});
    ASSERT_EQ(dialogs->count("yes_no"), 1);
    const QString text = dialogs->last("yes_no")->text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("Version 2099.1.1 <b>bold</b> <a href='http://evil.example/'>x</a> is available")))
        << ss(text);

    // The real boxes never read their text as markup.
    QtDialogs real;
    // Starts with the wrong value, so the test passes only if the timer really found the box.
    Qt::TextFormat seen = Qt::RichText;
    QString shown;
    // Queued before the call because ask_yes_no blocks; the timer fires inside the box's own event
    // loop, while the captured locals are still alive.
    QTimer::singleShot(0, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                seen = box->textFormat();
                shown = box->text();
                // Clicking No closes the box and lets ask_yes_no return false; without it the test
                // would hang.
                box->button(QMessageBox::No)->click();
            }
    });
    EXPECT_FALSE(real.ask_yes_no(nullptr, QStringLiteral("Update available"), text));
    EXPECT_EQ(seen, Qt::PlainText);
    // The tags arrive unchanged: they are shown as typed, neither removed nor escaped.
    EXPECT_EQ(shown, text);
}

} // namespace
} // namespace vel::test
