// The track table under the pointer: tooltips, hand pointer, link and mark
// clicks, the row menu with its selection rules.

#include "frame_fixture.h"

#include "core/columns.h"
#include "core/curation_store.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/text.h"
#include "table/table_pointer.h"
#include "table/track_table.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QTableView>

namespace vel::test {
namespace {

// Fixture that starts the application on a small music library and drives its track table with
// synthetic mouse events. start_table() comes first in each test, since the helpers reach the
// table through main_window. Events go to a viewport, the widget that takes mouse input in a Qt
// item view. Results are read back from the table's tooltip text, the cursor shape, the pointer's
// last menu, the addresses recorded by desktop and the boxes recorded by dialogs.
class PointerTest : public FrameTest {
protected:
    // Builds the library on disk, then starts the app on it. The records differ on purpose: a has
    // a web page, a date and a file; b names a file that is absent; c has no licence and a
    // javascript: address; d and e have no links. In title order they fill rows 0 to 4, which is
    // how the tests address them.
    MusicLibraryApp& start_table()
    {
        Json a = make_record("a", "A one", "Ann");
        a["page_url"] = "https://example.org/a";
        a["local_path"] = "assets/music_cache/tracks/a.ogg";
        a["added_at"] = "2024-03-05 10:11:12";
        Json b = make_record("b", "B two", "Bob", "CC BY 4.0");
        b["local_path"] = "assets/music_cache/tracks/gone.ogg";
        Json c = make_record("c", "C three", "Cid", "");
        c["page_url"] = "javascript:alert(1)";
        Json d = make_record("d", "D four", "Dee");
        Json e = make_record("e", "E five", "Eve");
        make_root(dir / "root", catalog_of({a, b, c, d, e}));
        // Only a.ogg is written, which makes b's gone.ogg the missing file. The content doesn't
        // matter, as the tests check the address handed over and play nothing.
        write_text_file(dir / "root" / "assets" / "music_cache" / "tracks" / "a.ogg", "not really audio");
        MusicLibraryApp& app = start_shown();
        return app;
    }

    // Centre of a cell in viewport coordinates, scrolled into view first.
    QPoint cell(int row, const std::string& key)
    {
        // The row counts in the order shown, not in catalog order, so a test that sorts
        // differently would hit other records. The key is turned into a column number, which keeps
        // the tests independent of the column order.
        const QModelIndex index = main_window->table().view()->model()->index(row, column_index(key));
        main_window->table().view()->scrollTo(index);
        // Pending scroll and layout work runs before the rectangle is read; a position taken too
        // early could lie outside the viewport or on another cell.
        QApplication::processEvents();
        return main_window->table().view()->visualRect(index).center();
    }

    // Sends a hover: a move with no button held, with the global position derived from the same
    // point. sendEvent() delivers it before returning, so tooltip and cursor can be checked on the
    // next line.
    void move_to(QWidget* widget, const QPoint& pos)
    {
        QMouseEvent event(QEvent::MouseMove, QPointF(pos), QPointF(widget->mapToGlobal(pos)), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }

    // An empty string means that no tooltip is shown; the tests rely on this for cells without
    // help.
    QString tip() const { return main_window->table().tree_tip_text(); }
    // Read from the viewport, not the view, because that is the widget under the pointer.
    Qt::CursorShape cursor() const { return main_window->table().view()->viewport()->cursor().shape(); }
    QWidget* viewport() const { return main_window->table().view()->viewport(); }

    // Flattens the last row menu into texts, with "---" for a separator so that grouping and order
    // can be compared in one step. Without a menu the list is empty, so callers assert that it is
    // not before they read entry 0.
    QStringList menu_entries()
    {
        QStringList entries;
        QMenu* menu = main_window->table().pointer().last_menu();
        if (!menu) return entries;
        for (QAction* action : menu->actions())
            entries << (action->isSeparator() ? QStringLiteral("---") : action->text());
        return entries;
    }

    // Sends the press alone, without a release. The events run afterwards give the menu the chance
    // to open before a test looks at it.
    void right_click(const QPoint& pos)
    {
        QTest::mousePress(viewport(), Qt::RightButton, {}, pos);
        QApplication::processEvents();
    }

    // Does nothing when there is no menu. The events run after closing so that an open popup can't
    // take the next synthetic click.
    void close_menu()
    {
        if (QMenu* menu = main_window->table().pointer().last_menu()) menu->close();
        QApplication::processEvents();
    }
};

// Covers a numeric heading and a text heading, whose tooltips end in different sentences, and the
// clearing of the tooltip when the pointer leaves.
TEST_F(PointerTest, HeadingTooltipNamesTheColumnAndItsKind)
{
    MusicLibraryApp& app = start_table();
    QHeaderView* header = app.table().view()->horizontalHeader();
    // Motion without a pressed button reaches the handlers only with tracking on.
    EXPECT_TRUE(header->viewport()->hasMouseTracking());
    EXPECT_TRUE(app.table().view()->viewport()->hasMouseTracking());
    const int section = column_index("duration");
    // Five pixels right of the section's left edge and half way down the header.
    // sectionViewportPosition() already allows for horizontal scrolling.
    move_to(header->viewport(), QPoint(header->sectionViewportPosition(section) + 5, header->height() / 2));
    EXPECT_EQ(tip(), QStringLiteral("Dauer s\nKlicken: sortieren. Rechtsklick: Spaltenbreite anpassen.\n"
                                    "Numerische Spalte; Werte werden rechtsbuendig sortiert."));
    EXPECT_EQ(header->viewport()->cursor().shape(), Qt::PointingHandCursor);
    const int title = column_index("title");
    move_to(header->viewport(), QPoint(header->sectionViewportPosition(title) + 5, header->height() / 2));
    EXPECT_TRUE(tip().endsWith(QStringLiteral("Textspalte; Hover auf Zellen zeigt Links oder Zusatzinfos, wenn vorhanden.")));
    // A move elsewhere would only swap the tooltip; the Leave event is sent by hand to show that
    // leaving the header empties it.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(header->viewport(), &leave);
    EXPECT_TRUE(tip().isEmpty());
}

TEST_F(PointerTest, CellHoverShowsLinksReasonsDatesAndMarkHelp)
{
    MusicLibraryApp& app = start_table();
    // Rows in title order: A, B, C, D, E.
    const fs::path audio = dir / "root" / "assets" / "music_cache" / "tracks" / "a.ogg";
    // One hover each: the cell, the exact tooltip and the cursor. The order helps: arrow cases
    // follow hand cases, and the title cell without help follows a cell with three lines of it, so
    // a tooltip or cursor left over from the cell before would fail.
    struct Case {
        int row;
        const char* key;
        QString tip;
        Qt::CursorShape shape;
    };
    const Case cases[] = {
        {0, "page_url", QStringLiteral("Quell-URL öffnen:\nhttps://example.org/a"), Qt::PointingHandCursor},
        {0, "local_path", QStringLiteral("Lokale Datei öffnen:\n") + qs(file_url(audio)), Qt::PointingHandCursor},
        {0, "added_at", QStringLiteral("2024-03-05 10:11:12"), Qt::ArrowCursor},
        {0, "license_risk", QStringLiteral("Lizenz ohne Namensnennungspflicht erkannt."), Qt::ArrowCursor},
        {2, "license_risk", QStringLiteral("Lizenz fehlt."), Qt::ArrowCursor},
        {1, "curation_status",
         app.qtext("curation_hover_favorite") + QStringLiteral("\n") + app.qtext("curation_hover_reject") +
             QStringLiteral("\n") + app.qtext("curation_hover_neutral"),
         Qt::PointingHandCursor},
        {1, "title", QString(), Qt::ArrowCursor},
        {3, "page_url", QString(), Qt::ArrowCursor}, // empty link cell
    };
    for (const Case& c : cases) {
        // cell() is evaluated before the move is sent, so scrolling is finished by the time the
        // pointer arrives.
        move_to(viewport(), cell(c.row, c.key));
        EXPECT_EQ(tip(), c.tip) << c.key << " row " << c.row;
        EXPECT_EQ(cursor(), c.shape) << c.key << " row " << c.row;
    }
    // Below the last row: no cell, no tooltip.
    move_to(viewport(), QPoint(10, viewport()->height() - 3));
    // Three pixels above the lower edge of the viewport is taken as free space, since five rows do
    // not fill the table.
    EXPECT_TRUE(tip().isEmpty());
    EXPECT_EQ(cursor(), Qt::ArrowCursor);
}

// Clicks through the link cells in turn: web page, empty cell, refused scheme, missing file,
// existing file. The count of requested addresses goes from 1 to 2 over the whole test, so each
// refused click must leave it alone.
TEST_F(PointerTest, ClickingLinksOpensWebPagesAndExistingFilesOnly)
{
    MusicLibraryApp& app = start_table();
    // A link click is handled a moment later, after the view's own selection;
    // clicks are handled in the order they came.
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, cell(0, "page_url"));
    // The opening is deferred, so the test polls for up to five seconds instead of checking right
    // after the click.
    ASSERT_TRUE(wait_until([&] { return !desktop->requested_urls.empty(); }, 5000)) << "the link was not opened";
    ASSERT_EQ(desktop->requested_urls.size(), 1u);
    EXPECT_EQ(desktop->requested_urls[0], QStringLiteral("https://example.org/a"));
    EXPECT_EQ(app.status_text(), QStringLiteral("https://example.org/a"));

    // The empty cell only selects the row.
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, cell(3, "page_url"));
    // The selection is made by the view during the click itself and needs no waiting, unlike the
    // link.
    ASSERT_EQ(app.table().selected_records().size(), 1u);
    EXPECT_EQ(string_field(*app.table().selected_records()[0], "track_id"), "d");
    // A page address of another scheme is never handed over.
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, cell(2, "page_url"));

    // A file that is gone: error box with the path, nothing opened. Once it
    // shows, the two clicks before have had their turn as well.
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, cell(1, "local_path"));
    // The error box serves as a barrier. Clicks are handled in order, so once b's error is there,
    // the clicks on d and c have been handled too, and a count still at 1 proves that neither
    // opened anything.
    ASSERT_TRUE(wait_until([&] { return dialogs->count("error") > 0; }, 5000)) << dialogs->transcript();
    EXPECT_EQ(desktop->requested_urls.size(), 1u);
    ASSERT_EQ(dialogs->count("error"), 1) << dialogs->transcript();
    EXPECT_EQ(dialogs->last("error")->title, app.qtext("audio"));
    EXPECT_TRUE(dialogs->last("error")->text.startsWith(app.qtext("missing_audio") + QStringLiteral(":\n")));
    EXPECT_TRUE(dialogs->last("error")->text.endsWith(QStringLiteral("gone.ogg")));

    QTest::mouseClick(viewport(), Qt::LeftButton, {}, cell(0, "local_path"));
    // One address is already recorded from the first click, so the wait is for a second one, not
    // for a list that is no longer empty.
    ASSERT_TRUE(wait_until([&] { return desktop->requested_urls.size() > 1; }, 5000)) << "the file was not opened";
    ASSERT_EQ(desktop->requested_urls.size(), 2u);
    EXPECT_TRUE(desktop->requested_urls[1].startsWith(QStringLiteral("file://")));
    EXPECT_TRUE(desktop->requested_urls[1].endsWith(QStringLiteral("/tracks/a.ogg")));
}

TEST_F(PointerTest, RightClickOutsideASelectionSelectsOnlyThatRow)
{
    MusicLibraryApp& app = start_table();
    // Row 0, clicked next, is record a and lies outside this selection, so the three rows must
    // give way to it.
    app.table().select_records_by_keys({"b", "c", "d"}, "b");
    right_click(cell(0, "title"));
    ASSERT_EQ(app.table().selected_records().size(), 1u);
    EXPECT_EQ(string_field(*app.table().selected_records()[0], "track_id"), "a");
    const QStringList entries = menu_entries();
    ASSERT_FALSE(entries.isEmpty());
    // The number in the heading is the count of selected rows, here 1 after the click replaced the
    // three.
    EXPECT_EQ(entries[0], QStringLiteral("Zeilenaktionen (1)"));
    // The heading is itself a menu action, kept disabled so that it can't be chosen.
    EXPECT_FALSE(app.table().pointer().last_menu()->actions()[0]->isEnabled());
    EXPECT_TRUE(entries.contains(QStringLiteral("★ ") + app.qtext("curate_favorite")));
    EXPECT_TRUE(entries.contains(QStringLiteral("✕ ") + app.qtext("curate_reject")));
    EXPECT_TRUE(entries.contains(QStringLiteral("○ ") + app.qtext("curate_neutral")));
    // The two open entries are there because exactly one row is selected; the next test shows them
    // missing for three.
    EXPECT_TRUE(entries.contains(app.qtext("open_local_link")));
    EXPECT_TRUE(entries.contains(app.qtext("open_url_link")));
    EXPECT_TRUE(entries.contains(app.qtext("delete_entries")));
    EXPECT_TRUE(entries.contains(app.qtext("compress_selected")));
    EXPECT_TRUE(entries.contains(app.qtext("recompress_original")));
    close_menu();
}

TEST_F(PointerTest, RightClickInsideASelectionKeepsItAndMarksAllOfIt)
{
    MusicLibraryApp& app = start_table();
    // This runner starts nothing and never calls its callback, so a builder run requested while
    // marking ends here and can't touch the test library.
    app.set_builder_runner([](const std::vector<std::string>&, MusicLibraryApp::BuilderCallback) {});
    app.table().select_records_by_keys({"b", "c", "d"}, "b");
    // Row 2 is record c, the middle of the selection. Clicking another column than the title shows
    // that the whole row counts.
    right_click(cell(2, "creator"));
    EXPECT_EQ(app.table().selected_records().size(), 3u);
    const QStringList entries = menu_entries();
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_EQ(entries[0], QStringLiteral("Zeilenaktionen (3)"));
    EXPECT_FALSE(entries.contains(app.qtext("open_local_link")));
    EXPECT_FALSE(entries.contains(app.qtext("open_url_link")));

    QMenu* menu = app.table().pointer().last_menu();
    // The entry is found by its text, symbol included, and triggered while the menu is open. The
    // mark has to reach b, c and d, not just the clicked c.
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("✕ ") + app.qtext("curate_reject")) action->trigger();
    for (const char* id : {"b", "c", "d"}) EXPECT_EQ(curation_status(app.library().curation(), *app.library().record_by_identity(id)), "reject");
    // Record a was not selected and acts as the control: its status has to stay neutral.
    EXPECT_EQ(curation_status(app.library().curation(), *app.library().record_by_identity("a")), "neutral");
    close_menu();
}

TEST_F(PointerTest, RowMenuListsItsEntriesInOrder)
{
    MusicLibraryApp& app = start_table();
    const QString sep = QStringLiteral("---");
    const QStringList marks = {QStringLiteral("★ ") + app.qtext("curate_favorite"),
                               QStringLiteral("✕ ") + app.qtext("curate_reject"),
                               QStringLiteral("○ ") + app.qtext("curate_neutral")};
    // The end of the menu is the same for one row and for several: delete stands alone between
    // separators, then come the two compression entries.
    const QStringList tail = {sep, app.qtext("delete_entries"), sep, app.qtext("compress_selected"),
                              app.qtext("recompress_original")};
    // The first case selects nothing, so the click on row 1 selects b and the two open entries
    // appear. The others click inside a selection of three adjacent rows and of two distant ones,
    // a and e, and get the count but no open entries.
    struct Case {
        std::vector<std::string> selected;
        int clicked_row;
        QStringList expected;
    };
    const Case cases[] = {
        {{}, 1, QStringList{QStringLiteral("Zeilenaktionen (1)"), sep} + marks +
                    QStringList{sep, app.qtext("open_local_link"), app.qtext("open_url_link")} + tail},
        {{"b", "c", "d"}, 3, QStringList{QStringLiteral("Zeilenaktionen (3)"), sep} + marks + QStringList{sep} + tail},
        {{"a", "e"}, 4, QStringList{QStringLiteral("Zeilenaktionen (2)"), sep} + marks + QStringList{sep} + tail},
    };
    for (const Case& c : cases) {
        // The selection of the case before would otherwise survive, and a click inside it would
        // keep it and give the wrong count.
        app.table().view()->clearSelection();
        // front() is undefined on an empty vector, so the case without a selection skips this
        // call.
        if (!c.selected.empty()) app.table().select_records_by_keys(c.selected, c.selected.front());
        right_click(cell(c.clicked_row, "creator"));
        EXPECT_EQ(menu_entries(), c.expected) << c.clicked_row;
        QMenu* menu = app.table().pointer().last_menu();
        ASSERT_NE(menu, nullptr);
        EXPECT_FALSE(menu->actions()[0]->isEnabled());
        close_menu();
    }
}

TEST_F(PointerTest, RightClickOnAHeadingOpensTheHeaderMenuAndKeepsTheSelection)
{
    MusicLibraryApp& app = start_table();
    app.table().select_records_by_keys({"b", "c"}, "b");
    QHeaderView* header = app.table().view()->horizontalHeader();
    const int section = column_index("title");
    // The press goes to the header's own viewport, ten pixels into the section. The header menu is
    // found by its object name, while last_menu() staying null shows that the row menu was not
    // opened as well.
    QTest::mousePress(header->viewport(), Qt::RightButton, {},
                      QPoint(header->sectionViewportPosition(section) + 10, header->height() / 2));
    QApplication::processEvents();
    EXPECT_NE(app.table().view()->findChild<QMenu*>(QStringLiteral("column_header_menu")), nullptr);
    EXPECT_EQ(app.table().pointer().last_menu(), nullptr);
    EXPECT_EQ(app.table().selected_records().size(), 2u);
    // Closes the popup so that it isn't left open when the test ends.
    if (QMenu* menu = app.table().view()->findChild<QMenu*>(QStringLiteral("column_header_menu"))) menu->close();
}

TEST_F(PointerTest, RowMenuOpensPagesAndFilesOfAllowedKindsOnly)
{
    MusicLibraryApp& app = start_table();
    // Opens the row menu on a row and triggers one entry by its text. A failing ASSERT_NE leaves
    // only this lambda, not the test, and compiles because the lambda returns nothing.
    auto trigger = [&](int row, const QString& entry) {
        right_click(cell(row, "title"));
        QMenu* menu = app.table().pointer().last_menu();
        ASSERT_NE(menu, nullptr);
        bool found = false;
        // actions() returns its list by value, so triggering an entry can't disturb the loop even
        // if the menu changes.
        for (QAction* action : menu->actions()) {
            if (action->text() == entry) {
                found = true;
                action->trigger();
            }
        }
        EXPECT_TRUE(found) << entry.toStdString();
        close_menu();
    };
    // A marker text: clicking a link cell writes the address to the status line, whereas opening
    // through the menu has to leave the line as it was.
    app.set_status(QStringLiteral("before"));
    trigger(0, app.qtext("open_url_link"));
    trigger(0, app.qtext("open_local_link"));
    ASSERT_EQ(desktop->requested_urls.size(), 2u);
    EXPECT_EQ(desktop->requested_urls[0], QStringLiteral("https://example.org/a"));
    EXPECT_EQ(desktop->requested_urls[1],
              qs(file_url(dir / "root" / "assets" / "music_cache" / "tracks" / "a.ogg")));
    EXPECT_EQ(app.status_text(), QStringLiteral("before"));

    trigger(2, app.qtext("open_url_link")); // javascript: is never handed over
    // The entry is offered even for a record without a page, since the lambda expects to find it;
    // choosing it simply opens nothing.
    trigger(3, app.qtext("open_url_link")); // no page at all
    EXPECT_EQ(desktop->requested_urls.size(), 2u);
    trigger(1, app.qtext("open_local_link")); // the file is gone
    EXPECT_EQ(desktop->requested_urls.size(), 2u);
    ASSERT_EQ(dialogs->count("error"), 1) << dialogs->transcript();
    EXPECT_EQ(dialogs->last("error")->title, app.qtext("audio"));
    EXPECT_TRUE(dialogs->last("error")->text.endsWith(QStringLiteral("gone.ogg")));
}

TEST_F(PointerTest, RightClickOnEmptyAreaWithoutSelectionShowsNoMenu)
{
    MusicLibraryApp& app = start_table();
    // The outcome depends on the selection, so the test first makes sure that there is none after
    // the start.
    ASSERT_TRUE(app.table().selected_records().empty());
    right_click(QPoint(10, viewport()->height() - 3));
    EXPECT_EQ(app.table().pointer().last_menu(), nullptr);
    // With a selection the same click still offers the selected rows.
    app.table().select_row_only(4);
    right_click(QPoint(10, viewport()->height() - 3));
    ASSERT_FALSE(menu_entries().isEmpty());
    // The menu refers to the one selected row, although the click itself hit no row.
    EXPECT_EQ(menu_entries()[0], QStringLiteral("Zeilenaktionen (1)"));
    close_menu();
}

TEST_F(PointerTest, RowActionsOfOtherSubsystemsAreEnabledOnceRegistered)
{
    MusicLibraryApp& app = start_table();
    int deletes = 0;
    // Registered before the menu is opened. The counter is captured by reference, so it has to
    // outlive each trigger, which it does as a local of the test.
    app.table().pointer().set_row_action("delete_entries", [&] { ++deletes; });
    right_click(cell(1, "title"));
    QMenu* menu = app.table().pointer().last_menu();
    ASSERT_NE(menu, nullptr);
    for (QAction* action : menu->actions()) {
        if (action->text() == app.qtext("delete_entries")) {
            EXPECT_TRUE(action->isEnabled());
            action->trigger();
        }
        // Registered by the compression feature.
        if (action->text() == app.qtext("compress_selected")) {
            EXPECT_TRUE(action->isEnabled());
        }
    }
    // Exactly one call: opening the menu must not run the action, and triggering must not run it
    // twice.
    EXPECT_EQ(deletes, 1);
    close_menu();
}

} // namespace
} // namespace vel::test
