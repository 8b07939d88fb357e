// The main window frame: start-up with and without a catalog, the layout
// rows, buttons of features not built yet, the status line, the action
// guard, generator requests, tooltips, the About dialog and closing.

#include "frame_fixture.h"

#include "app/menu_bar.h"
#include "widgets/tooltip.h"
#include "audio/tone_canvas.h"
#include "core/messages.h"
#include "core/settings.h"
#include "table/track_table.h"
#include "widgets/table_window.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QEnterEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSplitter>
#include <QTableView>
#include <QToolButton>
#include <QTreeWidget>

#include <stdexcept>

using namespace vel;
using namespace vel::test;

namespace {
// Turns a path into the text that labels and messages show, so expected strings are built from the
// temporary folder in use.
QString qpath(const fs::path& path) { return QString::fromStdString(path.string()); }

// Positions are mapped into one common ancestor, because x and y of widgets with different parents
// cannot be compared. mapTo needs relative_to to be a parent, direct or further up, of the widget.
int center_x(QWidget* widget, QWidget* relative_to)
{
    return widget->mapTo(relative_to, widget->rect().center()).x();
}
int top_y(QWidget* widget, QWidget* relative_to) { return widget->mapTo(relative_to, QPoint(0, 0)).y(); }
} // namespace

// The window is built but not shown, so the size checked is the one its constructor set, before a
// window system could change it.
TEST_F(FrameTest, StartsWithSmallCatalogAndShowsRows)
{
    // The folder must stand before start(), which reads settings and catalog while the window is
    // built. The German texts below come from the language "de" that make_root writes by default.
    const fs::path root = make_root(dir / "root", small_catalog());
    MusicLibraryApp& w = start();

    // An unexpected dialog would be answered by the fake and go unnoticed; the transcript names it
    // when the count is wrong.
    EXPECT_EQ(dialogs->calls.size(), 0u) << dialogs->transcript();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Velmora"));
    EXPECT_EQ(w.size(), QSize(1320, 780));
    EXPECT_EQ(w.minimumSize(), QSize(960, 580));
    ASSERT_EQ(w.library().records().size(), 3u);
    ASSERT_NE(w.table().view(), nullptr);
    EXPECT_EQ(w.table().view()->model()->rowCount(), 3);
    EXPECT_EQ(w.status_text(), QStringLiteral("3 von 3 Titeln sichtbar"));
    EXPECT_EQ(w.status_label->text(), w.status_text());
    EXPECT_EQ(w.current_file_label->text(), QStringLiteral("-"));
    EXPECT_EQ(w.working_folder_label->text(), QStringLiteral("Arbeitsordner: ") + qpath(root));
}

TEST_F(FrameTest, MissingSettingsFileStartsWithDefaults)
{
    make_root(dir / "root", small_catalog());
    // make_root has just written this file with the language "de". Removing it takes that wish
    // away too, so the language setting must come out as "auto" and the checks below avoid
    // translated texts.
    fs::remove(paths().settings);
    MusicLibraryApp& w = start_shown();
    EXPECT_EQ(dialogs->calls.size(), 0u) << dialogs->transcript();
    EXPECT_EQ(w.ctx().language_setting(), "auto");
    EXPECT_EQ(w.table().sort_key(), "title");
    EXPECT_FALSE(w.table().sort_reverse());
    EXPECT_EQ(w.table().curation_filter_key(), "all");
    EXPECT_EQ(w.library().quality_profile_key(), "general");
    EXPECT_EQ(w.playback().volume_scale()->value(), 80);
    EXPECT_TRUE(w.table().filter_entry()->text().isEmpty());
    // The fallback 0 turns a missing key into an ordinary failed comparison with 4.
    EXPECT_EQ(load_settings().value("ui_schema_version", 0), 4);
}

TEST_F(FrameTest, MissingCatalogShowsErrorAndWindowStillWorks)
{
    // The settings file is still written without a catalog, so the error text is the German one.
    make_root(dir / "root", std::nullopt);
    MusicLibraryApp& w = start_shown();

    // ASSERT rather than EXPECT: the next lines dereference last("error"), which needs a recorded
    // error.
    ASSERT_EQ(dialogs->count("error"), 1) << dialogs->transcript();
    EXPECT_EQ(dialogs->last("error")->title, QStringLiteral("Velmora"));
    EXPECT_EQ(dialogs->last("error")->text, QStringLiteral("JSON nicht gefunden:\n") + qpath(paths().catalog));
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.library().records().empty());
    EXPECT_EQ(w.table().view()->model()->rowCount(), 0);
    EXPECT_EQ(w.status_text(), QStringLiteral("Bereit"));

    // The catalog appears later: reloading fills the table.
    write_text_file(paths().catalog, dump_json(small_catalog()));
    // The same window reads the file again. The error count stays at the 1 from start-up, so a
    // successful reload must not report anything.
    w.load_records();
    EXPECT_EQ(w.table().view()->model()->rowCount(), 3);
    EXPECT_EQ(dialogs->count("error"), 1);
}

// Loading may replace the old records only once the new file has been read as a whole. Each round
// overwrites the catalog on disk and expects the three records from start-up to survive in the
// library and in the table.
TEST_F(FrameTest, UnreadableCatalogKeepsTheRecordsLoadedBefore)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& w = start();
    ASSERT_EQ(w.library().records().size(), 3u);

    // Different ways to fail: text that stops inside the array, valid JSON with an array instead
    // of an object at the top, and bytes that are not UTF-8 (0xff cannot occur there). The blank
    // after \xfe ends the hex escape.
    const char* broken[] = {"{\"records\": [", "[1, 2, 3]", "\xff\xfe not json", ""};
    for (const char* bytes : broken) {
        SCOPED_TRACE(bytes);
        // The counters start afresh, so the one error expected below belongs to this round and not
        // to an earlier one.
        dialogs->clear();
        write_text_file(paths().catalog, bytes);
        w.load_records();
        ASSERT_EQ(dialogs->count("error"), 1) << dialogs->transcript();
        EXPECT_TRUE(dialogs->last("error")->text.contains(qpath(paths().catalog)));
        EXPECT_TRUE(dialogs->last("error")->text.startsWith(QStringLiteral("Der Katalog konnte nicht gelesen werden")));
        EXPECT_EQ(w.library().records().size(), 3u);
        EXPECT_EQ(w.table().view()->model()->rowCount(), 3);
    }
}

TEST_F(FrameTest, RowsAndToolbarStandInOrder)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& w = start_shown();
    QWidget* c = w.centralWidget();

    // Five rows from top to bottom; the status line sits at the bottom edge.
    const int now_y = top_y(w.current_file_label, c);
    // One widget stands for each row, and its top edge is taken in the coordinates of the central
    // widget.
    const int tool_y = top_y(w.table().filter_entry(), c);
    const int player_y = top_y(w.playback().position_scale(), c);
    const int table_y = top_y(w.table().view(), c);
    const int details_y = top_y(w.table().details(), c);
    const int status_y = top_y(w.status_label, c);
    EXPECT_LT(now_y, tool_y);
    EXPECT_LT(tool_y, player_y);
    EXPECT_LT(player_y, table_y);
    EXPECT_LT(table_y, details_y);
    EXPECT_LT(details_y, status_y);
    // Top plus height equals the full height, so no margin is left below the status line; the next
    // check does the same for its width.
    EXPECT_EQ(status_y + w.status_label->height(), c->height());
    EXPECT_EQ(w.status_label->width(), c->width());
    // The table gets the larger share; the details keep room for eight rows
    // (rows of every table are 24 pixels high, not packed by the font).
    EXPECT_GT(w.table().view()->height(), w.table().details()->height());
    // The viewport leaves out header and frame, so these 8 * 24 = 192 pixels are there for rows
    // alone.
    EXPECT_GE(w.table().details()->viewport()->height(), 8 * TABLE_ROW_HEIGHT);

    // Now-playing line: label, working folder label, "..." button.
    EXPECT_LT(center_x(w.current_file_label, c), center_x(w.working_folder_label, c));
    EXPECT_LT(center_x(w.working_folder_label, c), center_x(w.working_folder_button, c));
    EXPECT_EQ(w.working_folder_button->text(), QStringLiteral("..."));

    // The expected order, which the checks below walk through by neighbours. They compare
    // geometry() values directly, so these widgets must share one parent: geometry() is relative
    // to the parent.
    QWidget* toolbar[] = {w.table().filter_label(), w.table().filter_entry(), w.playback().play_button(), w.playback().autoplay_button(), find_button(w, "previous_button"),
                          find_button(w, "next_button"), find_button(w, "middle_button"), w.playback().pause_button(), find_button(w, "stop_button"), w.curation_control().button("favorite"),
                          w.curation_control().button("reject"), w.curation_control().button("neutral"), w.table().curation_filter_label(),
                          w.table().curation_filter_combo(), find_button(w, "html_button"), find_button(w, "stats_button"), find_button(w, "internet_button")};
    // Left to right, continuing on a further line when the window is too
    // narrow; never overlapping, never cut off, at the start size and at the
    // smallest size.
    auto check_toolbar = [&] {
        for (std::size_t i = 1; i < std::size(toolbar); ++i) {
            const QRect before = toolbar[i - 1]->geometry();
            const QRect here = toolbar[i]->geometry();
            // Two neighbours count as one line when the centre of the second lies within the
            // height of the first. Comparing tops would fail for a label and a button of different
            // heights on the same line.
            const bool same_line = here.center().y() >= before.top() && here.center().y() <= before.bottom();
            // QRect::right() is the last pixel inside: a widget at x 10 with width 50 ends at 59,
            // so its neighbour may start at 60. On a new line only the height matters, because x
            // begins again at the left.
            EXPECT_TRUE((same_line && here.left() > before.right()) || here.top() > before.bottom())
                << "toolbar position " << i;
        }
        for (QWidget* a : toolbar) {
            EXPECT_TRUE(a->isVisible());
            // A widget cut off by its parent still reports isVisible(), so its rectangle must also
            // lie wholly inside the parent.
            EXPECT_TRUE(a->parentWidget()->rect().contains(a->geometry())) << a->objectName().toStdString();
            // The walk above compares neighbours only. Comparing every pair also finds a widget on
            // the second line that reaches into one further back on the first.
            for (QWidget* b : toolbar) {
                if (a != b) {
                    EXPECT_FALSE(a->geometry().intersects(b->geometry()))
                        << a->objectName().toStdString() << " / " << b->objectName().toStdString();
                }
            }
        }
        // The last button stands on the lowest toolbar line. Its bottom edge must stay above the
        // player row, so a wrapped toolbar has to push the player down instead of covering it.
        EXPECT_LT(top_y(find_button(w, "internet_button"), c) + find_button(w, "internet_button")->height(), top_y(w.playback().position_scale(), c));
    };
    check_toolbar();
    w.resize(w.minimumSize());
    // The new size reaches the layouts through events, so they must run before any geometry is
    // read.
    QApplication::processEvents();
    // Makes sure the window really became narrow; otherwise the second check would only repeat the
    // first.
    ASSERT_EQ(w.width(), 960);
    check_toolbar();
    w.resize(1320, 780);
    QApplication::processEvents();

    QWidget* player[] = {w.playback().position_label(), w.playback().position_scale(), w.playback().volume_label(), w.playback().volume_scale(), w.playback().tone_canvas()};
    for (std::size_t i = 1; i < std::size(player); ++i)
        EXPECT_LT(center_x(player[i - 1], c), center_x(player[i], c)) << "player bar position " << i;
    EXPECT_EQ(w.playback().tone_canvas()->size(), QSize(220, 54));
    EXPECT_GT(w.playback().position_scale()->width(), w.playback().volume_scale()->width());
}

// The stop button stands to the right of both buttons whose text changes, so its position shows
// any growth of either one. Pause must therefore be wide enough for "resume" from the start, in
// both languages.
TEST_F(FrameTest, ToolbarButtonsStayPutWhenPauseAndAutoplayToggleTheirText)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& w = start_shown();
    for (const char* lang : {"de", "en"}) {
        w.set_language(lang);
        QApplication::processEvents();
        // Taken after the language change has been laid out, because the widths may differ between
        // the languages.
        const QPoint stop_at = find_button(w, "stop_button")->mapTo(&w, QPoint());
        const int pause_width = w.playback().pause_button()->width();
        // The texts are set by hand, which gives the state of a paused track with autoplay on
        // without playing anything.
        w.playback().pause_button()->setText(w.qtext("resume"));
        w.playback().autoplay_button()->setText(w.qtext("autoplay_stop"));
        QApplication::processEvents();
        EXPECT_EQ(w.playback().pause_button()->width(), pause_width) << lang;
        EXPECT_EQ(find_button(w, "stop_button")->mapTo(&w, QPoint()), stop_at) << lang;
        // The longer text fits.
        EXPECT_GE(w.playback().pause_button()->width(), w.playback().pause_button()->fontMetrics().horizontalAdvance(w.qtext("resume")));
        // Puts the first texts back, so the next language starts from the same state.
        w.playback().pause_button()->setText(w.qtext("pause"));
        w.playback().autoplay_button()->setText(w.qtext("autoplay"));
    }
}

TEST_F(FrameTest, IconAndLogoWhenShippedAndSilentlyNoneOtherwise)
{
    // The variable must name the source tree: fs::copy_file throws when a picture is missing
    // there, and the test then fails before a window is built.
    const fs::path source_assets = fs::path(qEnvironmentVariable("VELMORA_SOURCE_DIR").toStdString()) / "assets";
    const fs::path root = dir / "root";
    // Shipped files are found in the working folder when the program folder lacks them.
    fs::create_directories(root / "assets");
    for (const char* name : {"velmora.ico", "velmora_logo_64.png"})
        fs::copy_file(source_assets / name, root / "assets" / name);
    make_root(root, small_catalog());
    MusicLibraryApp& w = start_shown();
    EXPECT_FALSE(w.windowIcon().isNull());
    QLabel* logo = w.findChild<QLabel*>(QStringLiteral("logo_label"));
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->pixmap().size(), QSize(64, 64));
    EXPECT_LT(logo->mapTo(&w, QPoint(0, 0)).x(), w.table().filter_label()->mapTo(&w, QPoint(0, 0)).x());

    // A broken logo and no icon: no logo, no icon, no message.
    main_window.reset();
    // The file exists but cannot be decoded, which is a different case from the missing icon
    // below. Both must end without a picture and without a dialog.
    write_text_file(root / "assets" / "velmora_logo_64.png", "not a picture");
    fs::remove(root / "assets" / "velmora.ico");
    configure_paths(root);
    // The application icon outlives the first window, and QWidget::windowIcon() falls back to it
    // when the window has none of its own. Without this line the check below could see the icon of
    // the first start.
    QApplication::setWindowIcon(QIcon());
    MusicLibraryApp& again = start();
    EXPECT_TRUE(again.windowIcon().isNull());
    EXPECT_EQ(again.findChild<QLabel*>(QStringLiteral("logo_label")), nullptr);
    // start() makes new fakes each time, so this count covers the second window only.
    EXPECT_EQ(dialogs->calls.size(), 0u) << dialogs->transcript();
}

TEST_F(FrameTest, ButtonTextsAndFeaturesNotBuiltYet)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& w = start();

    EXPECT_EQ(w.table().filter_label()->text(), QStringLiteral("Filter:"));
    EXPECT_EQ(w.playback().play_button()->text(), QStringLiteral("Abspielen"));
    EXPECT_EQ(find_button(w, "previous_button")->text(), QStringLiteral("Zurück"));
    EXPECT_EQ(find_button(w, "middle_button")->text(), QStringLiteral("Mitte"));
    EXPECT_EQ(w.curation_control().button("favorite")->text(), QStringLiteral("\u2605"));
    EXPECT_EQ(w.curation_control().button("reject")->text(), QStringLiteral("\u2715"));
    EXPECT_EQ(w.curation_control().button("neutral")->text(), QStringLiteral("\u25cb"));
    EXPECT_TRUE(w.curation_control().button("favorite")->styleSheet().contains(QStringLiteral("#15803d")));
    EXPECT_TRUE(w.curation_control().button("neutral")->styleSheet().contains(QStringLiteral("#facc15")));
    EXPECT_EQ(w.playback().position_label()->text(), QStringLiteral("Position: 00:00 / 00:00"));
    EXPECT_EQ(w.playback().volume_label()->text(), QStringLiteral("Lautstärke"));
    EXPECT_EQ(w.playback().volume_scale()->value(), 80);
    EXPECT_EQ(find_button(w, "html_button")->text(), QStringLiteral("HTML-Fenster öffnen"));
    EXPECT_EQ(find_button(w, "stats_button")->text(), QStringLiteral("Statistik"));
    EXPECT_EQ(find_button(w, "internet_button")->text(), QStringLiteral("Weitere Songs im Internet suchen..."));

    // The HTML window, the statistics and the internet search are built. An
    // operation taken away turns its button and menu entry off.
    QAction* stats_entry = w.menu_bar().action("stats_all");
    // The same QAction is kept and asked again after each registration, so the entry has to be
    // switched on and off in place rather than replaced.
    ASSERT_NE(stats_entry, nullptr);
    EXPECT_TRUE(find_button(w, "html_button")->isEnabled());
    EXPECT_TRUE(find_button(w, "stats_button")->isEnabled());
    EXPECT_TRUE(stats_entry->isEnabled());
    EXPECT_TRUE(find_button(w, "internet_button")->isEnabled());
    // An empty function takes the operation away. Button and menu entry hang on the operation's
    // name, so both follow without being addressed here.
    w.register_operation("show_stats:all", {});
    EXPECT_FALSE(find_button(w, "stats_button")->isEnabled());
    EXPECT_FALSE(stats_entry->isEnabled());
    // Registered at run time: button and menu entry are usable at once.
    int shown_stats = 0;
    // The function holds shown_stats by reference, so it may run only while this test body does.
    w.register_operation("show_stats:all", [&] { ++shown_stats; });
    // click() does nothing on a disabled button, so the test stops here rather than report a
    // missing call later.
    ASSERT_TRUE(find_button(w, "stats_button")->isEnabled());
    EXPECT_TRUE(stats_entry->isEnabled());
    find_button(w, "stats_button")->click();
    EXPECT_EQ(shown_stats, 1);
    w.register_operation("open_html_window", {});
    EXPECT_FALSE(find_button(w, "html_button")->isEnabled());
    EXPECT_FALSE(w.menu_bar().action("html_window")->isEnabled());

    // The player buttons run the same operations as the menu and the keys.
    int played = 0;
    // Replaces the real operation, so the click is counted and no track is played.
    w.register_operation("play_selected", [&] { ++played; });
    w.playback().play_button()->click();
    EXPECT_EQ(played, 1);
}

TEST_F(FrameTest, CurationButtonsMarkTheSelectedTrack)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& w = start_shown();
    // The default order is by title: Morning Rain, Night Drive, Quiet Field. Row 1 is therefore
    // Night Drive, which is record t-2.
    w.table().view()->selectRow(1);
    w.curation_control().button("favorite")->click();
    EXPECT_EQ(dialogs->count("error"), 0) << dialogs->transcript();
    const RecordPtr marked = w.library().record_by_identity("t-2");
    ASSERT_NE(marked, nullptr);
    EXPECT_EQ(string_field(*marked, "curation_status"), "favorite");
    // The row is looked up again instead of reusing 1, so the second click hits the same record
    // even if marking has moved it or changed the selection.
    w.table().view()->selectRow(w.table().visible_index_for_record(marked));
    w.curation_control().button("neutral")->click();
    // The fallback accepts both ways to store the neutral state: the field reads "neutral", or it
    // is gone.
    EXPECT_EQ(string_field(*w.library().record_by_identity("t-2"), "curation_status", "neutral"), "neutral");
}

TEST_F(FrameTest, StatusLineColoursAndBlinkRestore)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& w = start();
    // The whole style sheet is kept, so the restore can be compared exactly and not just by its
    // colours.
    const QString normal = w.status_label->styleSheet();
    EXPECT_TRUE(normal.contains(QStringLiteral("#ece9d8")));
    EXPECT_TRUE(normal.contains(QStringLiteral("#111827")));
    // The text colour is the same as before. Only the background #ffe45c can show that the change
    // took place.
    w.ctx().set_status_colors(QStringLiteral("#ffe45c"), QStringLiteral("#111827"));
    EXPECT_TRUE(w.status_label->styleSheet().contains(QStringLiteral("#ffe45c")));
    w.ctx().restore_status_colors();
    EXPECT_EQ(w.status_label->styleSheet(), normal);
    w.set_status(std::string("Etwas ist passiert"));
    EXPECT_EQ(w.status_label->text(), QStringLiteral("Etwas ist passiert"));
}

TEST_F(FrameTest, StoredCurationFilterOutsideTheFourStartsAsAll)
{
    const fs::path root = make_root(dir / "root", small_catalog());
    // Overwrites the file from make_root completely, so the language has to be given again to keep
    // the German texts.
    write_text_file(paths().settings, dump_json(Json{{"language", "de"}, {"curation_filter", "bogus"}}));
    MusicLibraryApp& w = start();
    EXPECT_EQ(w.table().curation_filter_key(), "all");
    EXPECT_EQ(w.table().curation_filter_combo()->currentText(), QStringLiteral("Alle"));
    // An unknown filter taken at its word would match no record; three rows show that it was
    // replaced before the table was filled.
    EXPECT_EQ(w.table().view()->model()->rowCount(), 3);
}

TEST_F(FrameTest, GuardLogsAndShowsWhatEscapedAnAction)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& w = start();

    // The exception must not leave guarded(). Its what() text goes to the dialog, and the log gets
    // it behind the name of the action.
    w.guarded("probe_action", [] { throw std::runtime_error("Datei kaputt"); });
    ASSERT_EQ(dialogs->count("error"), 1);
    EXPECT_TRUE(dialogs->last("error")->text.contains(QStringLiteral("Datei kaputt")));
    EXPECT_EQ(dialogs->last("error")->title, QStringLiteral("Velmora"));
    const std::string log = read_text_file(paths().app_log);
    EXPECT_NE(log.find("probe_action: Datei kaputt"), std::string::npos) << log;

    // An int carries no what() text and is not caught as std::exception, so the dialog shows a
    // general sentence. The log still names the action.
    w.guarded("odd_action", [] { throw 42; });
    EXPECT_EQ(dialogs->count("error"), 2);
    EXPECT_EQ(dialogs->last("error")->text, QStringLiteral("Unbekannter Fehler"));
    EXPECT_NE(read_text_file(paths().app_log).find("odd_action"), std::string::npos);

    // The program goes on: the next action runs normally.
    bool ran = false;
    w.guarded("fine_action", [&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(dialogs->count("error"), 2);
}

// Runs two requests, the first without a runner and the second with one. Every answer is appended
// to outcomes, so a second call of the same callback would show up as an extra entry.
TEST_F(FrameTest, GeneratorRequestIsLoggedAndAnsweredOnce)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& w = start();

    std::vector<bool> outcomes;
    w.run_builder({"--reuse-json", "--verbose"}, [&](bool ok) { outcomes.push_back(ok); });
    // Gives an answer that is delivered through the event loop the chance to arrive before
    // outcomes is read.
    QApplication::processEvents();
    ASSERT_EQ(w.ctx().builder_requests().size(), 1u);
    EXPECT_EQ(w.ctx().builder_requests()[0], (std::vector<std::string>{"--reuse-json", "--verbose"}));
    // The expected line is the script path followed by the arguments, joined by single blanks. The
    // newline at the end makes sure that nothing follows the last argument.
    const std::string log = read_text_file(paths().app_log);
    EXPECT_NE(log.find(" | > " + paths().generator_script.string() + " --reuse-json --verbose\n"), std::string::npos)
        << log;
    // Without a runner nothing was rebuilt: the caller hears "failed" once.
    EXPECT_EQ(outcomes, std::vector<bool>{false});

    // The runner copies the arguments and answers at once, which stands for a finished, successful
    // run.
    std::vector<std::string> seen;
    w.set_builder_runner([&](const std::vector<std::string>& args, MusicLibraryApp::BuilderCallback done) {
        seen = args;
        done(true);
    });
    w.run_builder({"--max-tracks", "5"}, [&](bool ok) { outcomes.push_back(ok); });
    QApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<std::string>{"--max-tracks", "5"}));
    // The vector still holds the false of the first request, so exactly one true may be added.
    EXPECT_EQ(outcomes, (std::vector<bool>{false, true}));
    // Requests are recorded with and without a runner, unlike the log line, which the frame writes
    // only when there is none.
    EXPECT_EQ(w.ctx().builder_requests().size(), 2u);
    // The runner logs the command it starts; the frame adds no second line.
    EXPECT_EQ(read_text_file(paths().app_log).find("--max-tracks"), std::string::npos)
        << read_text_file(paths().app_log);
}

TEST(ToolTipTest, SameTextOnlyMovesAndBlankHides)
{
    QWidget owner;
    owner.resize(100, 50);
    owner.show();
    ToolTip tip(&owner);

    // The blanks around the text are cut off, and the window is placed 14 pixels right of and
    // below the given point: (100, 200) becomes (114, 214).
    tip.show(QStringLiteral("  Hallo  "), 100, 200);
    QLabel* window = tip.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(tip.text(), QStringLiteral("Hallo"));
    EXPECT_EQ(window->text(), QStringLiteral("Hallo"));
    EXPECT_EQ(window->pos(), QPoint(114, 214));
    // Plain text keeps Qt from reading characters such as < in a title as markup.
    EXPECT_EQ(window->textFormat(), Qt::PlainText);
    EXPECT_TRUE(window->styleSheet().contains(QStringLiteral("#ffffe1")));

    // The text equals the trimmed one already shown, so the label is kept and only moves, to (300
    // + 14, 50 + 14).
    tip.show(QStringLiteral("Hallo"), 300, 50);
    EXPECT_EQ(tip.window(), window); // the same window, moved
    EXPECT_EQ(window->pos(), QPoint(314, 64));

    // From here on the test asks tip.window() again instead of using the old pointer, because a
    // new text may bring a new label.
    tip.show(QStringLiteral("Anders"), 300, 50);
    ASSERT_NE(tip.window(), nullptr);
    EXPECT_EQ(tip.window()->text(), QStringLiteral("Anders"));

    // Only blanks are left with nothing after trimming. That hides the tip and also clears its
    // text, so the tip does not hold on to "Anders".
    tip.show(QStringLiteral("   "), 10, 10);
    EXPECT_EQ(tip.window(), nullptr);
    EXPECT_TRUE(tip.text().isEmpty());
}

TEST(ToolTipTest, AttachedTipAsksItsGetterOnEveryMotion)
{
    QWidget widget;
    widget.resize(100, 50);
    widget.show();
    QString current = QStringLiteral("erste");
    // The getter reads current by reference, so changing the variable is enough for the next event
    // to show the new text.
    ToolTip* tip = attach_tooltip(&widget, [&] { return current; });

    // The last point is the global position, and the tip follows that one: (105, 205) plus 14
    // gives (119, 219). sendEvent delivers at once, so no event loop has to run before the checks.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(105, 205));
    QApplication::sendEvent(&widget, &enter);
    EXPECT_EQ(tip->text(), QStringLiteral("erste"));
    ASSERT_NE(tip->window(), nullptr);
    EXPECT_EQ(tip->window()->pos(), QPoint(119, 219));

    current = QStringLiteral("zweite");
    // A motion inside the widget, without a new enter event, must ask the getter again.
    QMouseEvent move(QEvent::MouseMove, QPointF(6, 6), QPointF(6, 6), QPointF(106, 206), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&widget, &move);
    EXPECT_EQ(tip->text(), QStringLiteral("zweite"));

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&widget, &leave);
    EXPECT_EQ(tip->window(), nullptr);
}

TEST_F(FrameTest, WorkingFolderTooltipsFollowTheState)
{
    const fs::path root = make_root(dir / "root", small_catalog());
    MusicLibraryApp& w = start_shown();
    // Sends an enter event and reads the tip found below the widget. A widget without one yields a
    // marker text, so the comparison fails with a readable message instead of a null access.
    auto hover = [](QWidget* widget) {
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)));
        QApplication::sendEvent(widget, &enter);
        ToolTip* tip = widget->findChild<ToolTip*>();
        return tip ? tip->text() : QStringLiteral("<no tooltip>");
    };
    EXPECT_EQ(hover(w.working_folder_label), qpath(root));
    EXPECT_EQ(hover(w.working_folder_button), QString::fromStdString(message("de", "working_folder_prompt")));
    EXPECT_EQ(hover(w.curation_control().button("reject")), QStringLiteral("Ablehnen: diesen Track nicht verwenden"));
    // No tooltip is attached anew after the switch; the next hover alone must give the English
    // text.
    w.set_language("en");
    EXPECT_EQ(hover(w.curation_control().button("reject")), QStringLiteral("Reject: do not use this track"));
}

TEST_F(FrameTest, AboutDialogTextsButtonsAndPlace)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& w = start_shown();

    // The dialog is not modal, so show_about() returns while it is open and the test can go on to
    // use it.
    QDialog* about = w.show_about();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->windowTitle(), QStringLiteral("Über"));
    EXPECT_FALSE(about->isModal());
    EXPECT_EQ(about->parentWidget(), &w);
    EXPECT_EQ(about->findChild<QLabel*>(QStringLiteral("about_name"))->text(), QStringLiteral("Velmora"));
    EXPECT_EQ(about->findChild<QLabel*>(QStringLiteral("about_version"))->text(),
              QStringLiteral("Version 2026.06.04.2 / Build 20260604-002"));
    EXPECT_TRUE(about->findChild<QLabel*>(QStringLiteral("about_description"))
                    ->text()
                    .startsWith(QStringLiteral("Klassische Windows-App für freie Musik")));
    EXPECT_EQ(about->findChild<QLabel*>(QStringLiteral("about_support"))->text(), QString::fromUtf8(APP_SUPPORT_EMAIL));
    EXPECT_EQ(about->pos(), centered_child_position(w.geometry(), about->size()));
    // Rules out that the 40 pixel minimum decided the position: here the centred value must be the
    // larger one.
    EXPECT_GT(about->x(), w.geometry().x() + 40); // a dialog smaller than the window is centred

    auto* website = about->findChild<QPushButton*>(QStringLiteral("about_open_website"));
    ASSERT_NE(website, nullptr);
    EXPECT_EQ(website->text(), QStringLiteral("Webseite öffnen"));
    website->click();
    // The fake desktop records the address instead of opening a browser.
    EXPECT_EQ(desktop->opened_urls, std::vector<QString>{QString::fromUtf8(APP_WEBSITE)});

    // A QPointer turns null when its object is destroyed, so it can be asked after the dialog is
    // gone, unlike the plain pointer.
    QPointer<QDialog> guard(about);
    auto* close_button = about->findChild<QPushButton*>(QStringLiteral("about_close"));
    EXPECT_EQ(close_button->text(), QStringLiteral("Schließen"));
    close_button->click();
    // Closing only posts the deletion. Deferred deletes are not run by a plain processEvents()
    // here, so they are sent explicitly.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

TEST(AboutPlacement, CentredButAtLeastFortyPixelsIn)
{
    struct Case {
        QRect parent;
        QSize dialog;
        QPoint expected;
    };
    // Each axis is half the difference of the sizes, but at least 40, added to the parent's
    // corner. First case: (1320 - 500) / 2 = 410. Third case: (300 - 500) / 2 = -100 is raised to
    // 40, so x is 10 + 40 = 50. Fourth case: x is 30 and raised to 40, while y is (300 - 200) / 2
    // = 50 and stays.
    const Case cases[] = {
        {QRect(100, 50, 1320, 780), QSize(500, 200), QPoint(100 + 410, 50 + 290)},
        {QRect(100, 50, 1320, 780), QSize(501, 201), QPoint(100 + 409, 50 + 289)}, // halves rounded down
        {QRect(10, 20, 300, 100), QSize(500, 200), QPoint(50, 60)},                 // smaller than the dialog
        {QRect(0, 0, 560, 300), QSize(500, 200), QPoint(40, 50)},                   // just at the floor
    };
    for (const Case& c : cases)
        EXPECT_EQ(centered_child_position(c.parent, c.dialog), c.expected) << c.parent.width() << "x" << c.dialog.width();
}

TEST_F(FrameTest, TitleBarCloseRunsTheClosingOnce)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& w = start_shown();
    // The spy must be connected before close(), as it counts only signals sent after its creation.
    QSignalSpy closed(&w, &MusicLibraryApp::closed);
    w.close();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(w.isVisible());
    // The window object still exists, because the fixture owns it. A second way of closing must
    // find the work already done and send no further signal.
    w.close_app();
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(FrameTest, AboutRowsStandLeftInOrderWithTheirGaps)
{
    make_root(dir / "root", small_catalog(), "en");
    MusicLibraryApp& w = start_shown();
    QDialog* about = w.show_about();
    // The positions below are final only once the dialog has been shown and laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
    EXPECT_EQ(about->windowTitle(), QStringLiteral("About"));
    // Not resizable.
    EXPECT_EQ(about->minimumSize(), about->maximumSize());
    auto label = [&](const char* name) { return about->findChild<QLabel*>(QString::fromLatin1(name)); };
    auto button = [&](const char* name) { return about->findChild<QPushButton*>(QString::fromLatin1(name)); };
    // gap_above is the number of free pixels between the lower edge of the row before and the top
    // of this one.
    struct Row {
        QWidget* widget;
        int gap_above;
    };
    const Row rows[] = {{label("about_name"), 0},    {label("about_version"), 4}, {label("about_description"), 10},
                        {label("about_support"), 10}, {label("about_website"), 0}, {button("about_open_website"), 14}};
    EXPECT_EQ(rows[0].widget->y(), 16);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        ASSERT_NE(rows[i].widget, nullptr) << i;
        EXPECT_EQ(rows[i].widget->x(), 16) << i;
        if (i > 0) {
            // QRect::bottom() is the last pixel inside, hence the extra 1. A label at y 16 with
            // height 20 has its bottom at 35; a next label at y 40 then gives 40 - 35 - 1 = 4.
            EXPECT_EQ(rows[i].widget->y() - rows[i - 1].widget->geometry().bottom() - 1, rows[i].gap_above) << i;
        }
    }
    EXPECT_EQ(label("about_name")->font().pointSize(), 13);
    EXPECT_TRUE(label("about_name")->font().bold());
    EXPECT_EQ(label("about_description")->text(),
              QStringLiteral("Classic Windows app for public music, internal full-length playback, HTML output, "
                             "statistics, and internet search."));
    EXPECT_TRUE(label("about_description")->wordWrap());
    EXPECT_EQ(label("about_description")->width(), 460);
    EXPECT_EQ(label("about_website")->text(), QString::fromUtf8(APP_WEBSITE));
    for (const char* link : {"about_support", "about_website"}) {
        EXPECT_TRUE(label(link)->styleSheet().contains(QStringLiteral("#0645ad"))) << link;
        EXPECT_EQ(label(link)->cursor().shape(), Qt::PointingHandCursor) << link;
    }
    // Website on the left, Close on the right, on one row.
    QPushButton* close_button = button("about_close");
    EXPECT_EQ(button("about_open_website")->text(), QStringLiteral("Open website"));
    EXPECT_EQ(close_button->text(), QStringLiteral("Close"));
    EXPECT_EQ(close_button->y(), button("about_open_website")->y());
    // The margin is 16 pixels, and right() is again the last pixel inside: in a dialog 500 wide
    // the button ends at 483, leaving 484 to 499 free. The same holds for the bottom edge.
    EXPECT_EQ(close_button->geometry().right(), about->width() - 16 - 1);
    EXPECT_EQ(close_button->geometry().bottom(), about->height() - 16 - 1);
    about->close();
}

TEST_F(FrameTest, TablesHaveRowsOf24PixelsAndTheDetailsShowEightOfThem)
{
    make_root(dir / "root", small_catalog());
    // Heights are read only after the first filled picture, because the split between table and
    // details is settled before it.
    MusicLibraryApp& w = start_painted();
    w.table().view()->selectRow(0);
    // More than eight entries make sure that the space for eight rows is really filled, and that
    // item 0 exists for the measurement below.
    ASSERT_GT(w.table().details()->topLevelItemCount(), 8);
    EXPECT_EQ(w.table().view()->rowHeight(0), TABLE_ROW_HEIGHT);
    EXPECT_EQ(w.table().details()->visualItemRect(w.table().details()->topLevelItem(0)).height(), TABLE_ROW_HEIGHT);
    EXPECT_GE(w.table().details()->viewport()->height(), 8 * TABLE_ROW_HEIGHT);
    EXPECT_GE(w.table().view()->viewport()->height(), 10 * TABLE_ROW_HEIGHT);
    // What is left over goes mostly to the track table.
    EXPECT_GT(w.table().view()->height(), w.table().details()->height());

    // Report windows read the same way.
    QWidget* report = show_table_window(&w, w.lang(), "Report", {{"name", "Name", 100}}, {{"a"}, {"b"}});
    QTreeView* rows = table_window_view(report);
    ASSERT_NE(rows, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(report));
    EXPECT_EQ(rows->visualRect(rows->model()->index(1, 0)).height(), TABLE_ROW_HEIGHT);
    report->close();
}
