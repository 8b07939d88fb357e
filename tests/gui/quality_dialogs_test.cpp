// The quality-profile and quality-rules dialogs: what they show, what they
// store (in memory and in the settings file) and that the table follows.

#include "frame_fixture.h"

#include "core/columns.h"
#include "core/paths.h"
#include "core/text.h"
#include "library/library.h"
#include "table/track_model.h"
#include "table/track_table.h"
#include "tools/quality/quality_dialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace vel::test {
namespace {

// Reads the file afresh on each call, so the tests see what was really written and not the app's
// copy in memory. If nothing can be read the result is an empty object, and lookups fall back to
// their defaults.
Json settings_on_disk() { return read_json_file(paths().settings).value_or(Json::object()); }

// Two scored records whose order flips between "general" and "snippet":
// Short: 70 - 3.5 - 2 = 64.5 (general), 70 + 3.5 - 1 = 72.5 (snippet);
// Long:  70 + 2 - 2 = 70 (general),     70 - 2 - 1 = 67 (snippet).
Json profile_catalog()
{
    // The records agree in licence and base score and differ in duration, 10 against 120, which is
    // what turns their order round when the profile changes.
    Json shorter = make_record("s", "Short", "Ann", "CC0");
    shorter["duration"] = 10;
    shorter["quality_score"] = 70;
    Json longer = make_record("l", "Long", "Bo", "CC0");
    longer["duration"] = 120;
    longer["quality_score"] = 70;
    return catalog_of({shorter, longer});
}

// Fixture for both dialogs: it starts the app on a given catalog, opens a dialog through its named
// operation and reads table columns as text. Tests then compare three places after each button:
// the app's settings in memory, the settings file and the table.
class QualityDialogsTest : public FrameTest {
protected:
    // The root is written before the start, because the app reads catalog and language from it.
    // The language decides which texts a test has to expect.
    MusicLibraryApp& start_with(const Json& catalog, const std::string& language = "de")
    {
        make_root(dir / "root", catalog, language);
        return start();
    }

    // Returns the newest dialog of the type, or null if there is none, which callers must assert.
    // findChildren() also finds closed dialogs that still wait for deletion, so tests that reopen
    // one flush the deletions first. EXPECT_TRUE is used because an ASSERT can't stand in a
    // function that returns a value.
    template <class Dialog>
    Dialog* open(const char* operation)
    {
        EXPECT_TRUE(main_window->run_operation(operation));
        QApplication::processEvents();
        const auto open_dialogs = main_window->findChildren<Dialog*>();
        return open_dialogs.isEmpty() ? nullptr : open_dialogs.back();
    }

    // Goes through the model row by row, so the result shows the current sort order as well as the
    // display text, not the raw values.
    std::vector<std::string> column_texts(const char* key)
    {
        std::vector<std::string> out;
        TrackTableModel* model = main_window->table().model();
        for (int row = 0; row < model->rowCount(); ++row)
            out.push_back(ss(model->data(model->index(row, column_index(key))).toString()));
        return out;
    }
};

TEST_F(QualityDialogsTest, ProfileDialogPreviewsOnChoiceAndAppliesOnOk)
{
    MusicLibraryApp& app = start_with(profile_catalog());
    // Highest score first. The order is read only after apply_filter() has rebuilt the rows.
    app.table().set_sort("quality_score", true);
    app.table().apply_filter();
    EXPECT_EQ(column_texts("title"), (std::vector<std::string>{"Long", "Short"}));
    // Short scores 64.5 and is shown as 64; below, 72.5 is shown as 72. A half is not rounded up
    // in this column.
    EXPECT_EQ(column_texts("quality_score"), (std::vector<std::string>{"70", "64"}));

    auto* dialog = open<QualityProfileDialog>("choose_quality_profile");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Qualitaetsprofil/Einsatzzweck..."));
    // Not modal, which is what lets two of these dialogs be open side by side further down.
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->parentWidget(), &app);
    EXPECT_TRUE(dialog->radio("general")->isChecked());
    EXPECT_EQ(dialog->radio("video_bed")->text(), QStringLiteral("Video-Hintergrund"));
    EXPECT_EQ(dialog->summary()->text(), QStringLiteral("Ausgewogene Bewertung fuer normale Hintergrundmusik."));
    // Not resizable.
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());

    // Choosing previews; closing changes nothing.
    dialog->radio("snippet")->click();
    EXPECT_EQ(dialog->summary()->text(),
              QStringLiteral("Akzeptiert kurze Schnipsel, achtet aber staerker auf Dateigroesse."));
    // A plain pointer would dangle once the dialog is destroyed; QPointer turns null by itself and
    // so can prove the deletion.
    QPointer<QualityProfileDialog> guard(dialog);
    dialog->close_button()->click();
    QApplication::processEvents();
    // processEvents() does not reliably run deletions queued with deleteLater(), so they are asked
    // for by type.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(app.library().quality_profile_key(), "general");
    // The key has to be absent altogether; a stored "general" would mean that closing had written
    // something.
    EXPECT_FALSE(app.settings().contains("quality_profile"));
    EXPECT_EQ(column_texts("quality_score"), (std::vector<std::string>{"70", "64"}));

    // Two dialogs may be open; the one that says OK writes.
    auto* first = open<QualityProfileDialog>("choose_quality_profile");
    // The same operation gives a new dialog each time, unlike the rules window, which exists once.
    auto* second = open<QualityProfileDialog>("choose_quality_profile");
    ASSERT_NE(first, second);
    second->radio("snippet")->click();
    second->ok_button()->click();
    QApplication::processEvents();
    EXPECT_EQ(dialogs->count("error"), 0) << dialogs->transcript();
    EXPECT_EQ(app.library().quality_profile_key(), "snippet");
    EXPECT_EQ(settings_on_disk().value("quality_profile", ""), "snippet");
    EXPECT_EQ(app.status_text(), QStringLiteral("Qualitaetsprofil gespeichert: Kurzer Effekt."));
    EXPECT_FALSE(second->isVisible());
    // OK closes only the dialog it belongs to.
    EXPECT_TRUE(first->isVisible());
    // The table is sorted by the new scores at once.
    EXPECT_EQ(column_texts("title"), (std::vector<std::string>{"Short", "Long"}));
    EXPECT_EQ(column_texts("quality_score"), (std::vector<std::string>{"72", "67"}));
}

TEST_F(QualityDialogsTest, RulesAreLimitedStoredAndFollowedByTheTrafficLight)
{
    MusicLibraryApp& app = start_with(profile_catalog());
    // Long scores 70, Short 64.5: both yellow with the defaults.
    app.table().set_sort("title", false);
    app.table().apply_filter();
    EXPECT_EQ(column_texts("quality_signal"), (std::vector<std::string>{"Gelb", "Gelb"}));

    struct Case {
        const char* green;
        const char* yellow;
        double stored_green, stored_yellow;
        const char* status;
        std::vector<std::string> lights; // Long, Short
    };
    // Both limits are kept within 1 to 100, and yellow stays one below green where there is room:
    // green 65 with yellow 70 stores 64. Green "0,5" rises to 1, which leaves yellow no room
    // below, so it is 1 too. A decimal comma and outer blanks are accepted. In the last case
    // Long's 70 just reaches green, so the limit is inclusive, while Short's 64.5 misses 64.6 and
    // turns red. The status line rounds 64.6 to 65, the file doesn't.
    const Case cases[] = {
        {"120", "90", 100, 90, "Qualitaetsregeln gespeichert: Gruen ab 100, Gelb ab 90.", {"Rot", "Rot"}},
        {"65", "70", 65, 64, "Qualitaetsregeln gespeichert: Gruen ab 65, Gelb ab 64.", {"Gruen", "Gelb"}}, // one below green
        {"0,5", "10", 1, 1, "Qualitaetsregeln gespeichert: Gruen ab 1, Gelb ab 1.", {"Gruen", "Gruen"}},
        // A yellow of 0 would read as the default 55: above a green of 40.
        {"80", "-5", 80, 1, "Qualitaetsregeln gespeichert: Gruen ab 80, Gelb ab 1.", {"Gelb", "Gelb"}},
        {" 70 ", "64,6", 70, 64.6, "Qualitaetsregeln gespeichert: Gruen ab 70, Gelb ab 65.", {"Gruen", "Rot"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.green) + " / " + c.yellow);
        auto* window = open<QualityRulesWindow>("show_quality_rules");
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Qualitaetsregeln"));
        EXPECT_EQ(window->windowModality(), Qt::ApplicationModal);
        window->green_entry()->setText(QString::fromUtf8(c.green));
        window->yellow_entry()->setText(QString::fromUtf8(c.yellow));
        window->ok_button()->click();
        QApplication::processEvents();
        EXPECT_EQ(dialogs->count("error"), 0) << dialogs->transcript();
        EXPECT_FALSE(window->isVisible());
        const Json disk = settings_on_disk();
        // The fallback of 0 is below each expected number, so a missing key fails the check
        // instead of passing unseen.
        EXPECT_DOUBLE_EQ(disk.value("quality_green_min", 0.0), c.stored_green);
        EXPECT_DOUBLE_EQ(disk.value("quality_yellow_min", 0.0), c.stored_yellow);
        EXPECT_EQ(app.status_text(), QString::fromUtf8(c.status));
        EXPECT_EQ(column_texts("quality_signal"), c.lights);
        // Destroys the closed window now; otherwise the next open() could find the old one, and
        // the final count of one window would not hold.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The stored fractional numbers come back with one decimal.
    auto* window = open<QualityRulesWindow>("show_quality_rules");
    ASSERT_NE(window, nullptr);
    // These are the values of the last case. A stored 70 comes back as "70.0", while the untouched
    // defaults in the next test appear without a decimal.
    EXPECT_EQ(window->green_entry()->text(), QStringLiteral("70.0"));
    EXPECT_EQ(window->yellow_entry()->text(), QStringLiteral("64.6"));
    // Asking again while it is open raises the same window.
    EXPECT_EQ(open<QualityRulesWindow>("show_quality_rules"), window);
    EXPECT_EQ(app.findChildren<QualityRulesWindow*>().size(), 1);
}

TEST_F(QualityDialogsTest, EntriesThatAreNoNumbersKeepTheDialogOpenAndStoreNothing)
{
    MusicLibraryApp& app = start_with(profile_catalog(), "en");
    // Beyond plain text, the list has forms that many number parsers accept: nan and the
    // infinities, and 1e999, which is too large for a double. "7 5" shows that a blank inside is
    // refused although outer blanks are trimmed.
    for (const char* bad : {"abc", "nan", "inf", "-inf", "1e999", "", "7 5"}) {
        SCOPED_TRACE(bad);
        auto* window = open<QualityRulesWindow>("show_quality_rules");
        ASSERT_NE(window, nullptr);
        // Each round has to start from the defaults again, which also proves that the round before
        // stored nothing.
        EXPECT_EQ(window->green_entry()->text(), QStringLiteral("75"));
        EXPECT_EQ(window->yellow_entry()->text(), QStringLiteral("55"));
        window->green_entry()->setText(QString::fromUtf8(bad));
        // Errors are counted per round, so the first OK must bring the count to 1 and the second
        // to 2.
        dialogs->clear();
        window->ok_button()->click();
        QApplication::processEvents();
        ASSERT_EQ(dialogs->count("error"), 1) << dialogs->transcript();
        EXPECT_EQ(dialogs->last("error")->title, QStringLiteral("Quality rules"));
        EXPECT_EQ(dialogs->last("error")->text, QStringLiteral("Invalid number."));
        EXPECT_TRUE(window->isVisible());
        // The yellow entry is checked as well.
        window->green_entry()->setText(QStringLiteral("80"));
        // Green holds a valid 80 by now, so this error can only come from the yellow entry. The
        // valid half must not be stored either.
        window->yellow_entry()->setText(QString::fromUtf8(bad));
        window->ok_button()->click();
        EXPECT_EQ(dialogs->count("error"), 2);
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(app.settings().contains("quality_green_min"));
        EXPECT_FALSE(settings_on_disk().contains("quality_green_min"));
        window->close_button()->click();
        QApplication::processEvents();
        // The window must be gone before the next round, or its edited entries could be found
        // instead of fresh defaults.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(QualityDialogsTest, ASettingsFileThatCannotBeWrittenIsShownAndChangesNothing)
{
    MusicLibraryApp& app = start_with(profile_catalog(), "en");
    // A folder where the settings file goes: the atomic rename fails.
    fs::remove(paths().settings);
    // The folder takes the place of the file just removed, and the subfolder keeps it from being
    // empty, so a rename can't replace it. This happens after the start, when the app has already
    // read its settings.
    fs::create_directories(paths().settings / "blocker");

    auto* window = open<QualityRulesWindow>("show_quality_rules");
    ASSERT_NE(window, nullptr);
    window->green_entry()->setText(QStringLiteral("60"));
    window->ok_button()->click();
    QApplication::processEvents();
    EXPECT_EQ(dialogs->count("error"), 1) << dialogs->transcript();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(app.settings().contains("quality_green_min"));
    // With green at 60 both records, 70 and 64.5, would have turned green; yellow shows that the
    // old limits still apply.
    EXPECT_EQ(column_texts("quality_signal"), (std::vector<std::string>{"Yellow", "Yellow"}));
    window->close_button()->click();

    auto* dialog = open<QualityProfileDialog>("choose_quality_profile");
    ASSERT_NE(dialog, nullptr);
    dialog->radio("loop")->click();
    dialog->ok_button()->click();
    QApplication::processEvents();
    // The list was not cleared, so this is the rules window's error plus one from the profile
    // dialog.
    EXPECT_EQ(dialogs->count("error"), 2) << dialogs->transcript();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(app.settings().contains("quality_profile"));
    // The library must keep the old profile too, or the table would show scores that the settings
    // do not hold.
    EXPECT_EQ(app.library().quality_profile_key(), "general");
}

} // namespace
} // namespace vel::test
