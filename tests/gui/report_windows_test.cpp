// The generic table window, the playlist export and the HTML window.

#include "frame_fixture.h"

#include "core/paths.h"
#include "core/record.h"
#include "core/text.h"
#include "table/track_table.h"
#include "tools/html_window.h"
#include "tools/playlist_export.h"
#include "widgets/table_window.h"

#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace vel::test {
namespace {

// table_window_sort_order gives indices into cells, in the order the rows should appear. This
// turns them back into texts so that the cases can be read.
std::vector<std::string> reorder(const std::vector<std::string>& cells, bool reverse)
{
    std::vector<std::string> out;
    for (const int i : table_window_sort_order(cells, reverse)) out.push_back(cells[std::size_t(i)]);
    return out;
}

// The whole column decides how it is compared. One cell that is no number, even an empty one,
// makes the column sort as text, which gives "", "10", "100", "9".
TEST(TableWindowSort, NumbersSortNumericallyUnlessACellIsNoNumber)
{
    using V = std::vector<std::string>;
    struct Case {
        V cells;
        bool reverse;
        V expected;
    };
    // "1,5" counts as a number with a decimal comma and falls between -3 and 2. Descending is not
    // the ascending list read backwards: equal cells keep their given order, so "b" stays before
    // "B" in both directions. "1.0" and "1" are equal as numbers and keep their order too.
    const Case cases[] = {
        {{"100", "9", "10"}, false, {"9", "10", "100"}},
        {{"100", "9", "10"}, true, {"100", "10", "9"}},
        {{"100", "", "9", "10"}, false, {"", "10", "100", "9"}},
        {{"2", "1,5", "-3"}, false, {"-3", "1,5", "2"}},
        {{"b", "A", "a", "B"}, false, {"A", "a", "b", "B"}},   // case-folded, ties keep order
        {{"b", "A", "a", "B"}, true, {"b", "B", "A", "a"}},
        {{"1.0", "1", "0.5"}, false, {"0.5", "1.0", "1"}},
        {{}, false, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(reorder(c.cells, c.reverse), c.expected);
}

TEST(TableWindowAlignment, NumberKeysAlignRightAllOthersLeft)
{
    for (const char* key : {"new", "attr", "rank", "size", "count", "green", "score", "energy", "repeat", "review",
                            "saving", "duration", "flatness", "lufs", "lra"})
        EXPECT_TRUE(is_right_aligned_table_key(key)) << key;
    // The key has to match exactly. "sizes" and "duration_s" only begin like known keys and
    // "Score" differs in case, so they stay left-aligned, as does the empty key.
    for (const char* key : {"title", "name", "path", "sizes", "Score", "", "duration_s", "license"})
        EXPECT_FALSE(is_right_aligned_table_key(key)) << key;
}

// Adds nothing to FrameTest except a suite name. Each test makes its own root and starts the app
// itself.
class ReportWindowsTest : public FrameTest {};

TEST_F(ReportWindowsTest, TableWindowSortsPerColumnAlternatingAndAlignsNumberKeys)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& app = start();
    // A column is given as key, heading and width. The key decides the alignment, so "count" goes
    // right whatever its heading says, and the width of 30 is below the minimum checked further
    // down.
    QWidget* window = show_table_window(&app, app.lang(), "Report", {{"name", "Name", 200}, {"count", "Anzahl", 30}},
                                        {{"beta", "10"}, {"Alpha", "9"}, {"gamma", "100"}});
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Report"));
    EXPECT_EQ(window->size(), QSize(980, 560));
    EXPECT_EQ(window->parentWidget(), &app);
    QTreeView* tree = table_window_view(window);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->columnWidth(1), 50); // minimum width
    const QAbstractItemModel* model = tree->model();
    // The alignment role may also carry a vertical flag. Masking leaves just the horizontal part
    // to compare.
    auto horizontal = [](const QVariant& alignment) { return Qt::Alignment(alignment.toInt()) & Qt::AlignHorizontal_Mask; };
    EXPECT_EQ(horizontal(model->index(0, 1).data(Qt::TextAlignmentRole)), Qt::AlignRight);
    EXPECT_EQ(horizontal(model->index(0, 0).data(Qt::TextAlignmentRole)), Qt::AlignLeft);
    EXPECT_EQ(horizontal(model->headerData(1, Qt::Horizontal, Qt::TextAlignmentRole)), Qt::AlignRight);
    EXPECT_EQ(table_window_heading(window, 1), "Anzahl");

    // Reads a column in the order currently shown, so calling it again after a click gives the new
    // order.
    auto column = [&](int c) {
        QStringList cells;
        for (int i = 0; i < table_window_row_count(window); ++i) cells << qs(table_window_cell(window, i, c));
        return cells.join(QStringLiteral(","));
    };
    EXPECT_EQ(column(1), QStringLiteral("10,9,100")); // given order
    // Emits the header's signal directly instead of simulating a mouse click, which keeps the test
    // independent of where the section lies. The first click on a column sorts ascending, the next
    // one descending.
    emit tree->header()->sectionClicked(1);
    EXPECT_EQ(column(1), QStringLiteral("9,10,100"));
    emit tree->header()->sectionClicked(1);
    EXPECT_EQ(column(1), QStringLiteral("100,10,9"));
    // Another column starts ascending and keeps its own direction.
    emit tree->header()->sectionClicked(0);
    EXPECT_EQ(column(0), QStringLiteral("Alpha,beta,gamma"));
    // Column 1 was last sorted descending, so this click turns it back to ascending even though
    // column 0 was sorted in between.
    emit tree->header()->sectionClicked(1);
    EXPECT_EQ(column(1), QStringLiteral("9,10,100"));

    auto* close = window->findChild<QPushButton*>(QStringLiteral("table_window_close"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), app.qtext("close"));
    // QPointer becomes null when the widget is destroyed, so it can be asked safely after the
    // click, unlike the raw pointer.
    QPointer<QWidget> guard(window);
    close->click();
    QApplication::processEvents();
    // processEvents does not normally carry out a deleteLater posted at the same loop level.
    // Sending the DeferredDelete events explicitly destroys the window now, before the guard is
    // checked.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

TEST_F(ReportWindowsTest, TableWindowSelectionAndCopyFollowTheirRowsThroughASort)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& app = start();
    // "delta" is short of a cell: it shows empty and sorts as text, so the
    // count column sorts as text too ("" < "10" < "100" < "9").
    QWidget* window = show_table_window(&app, app.lang(), "Report", {{"name", "Name", 200}, {"count", "Anzahl", 80}},
                                        {{"beta", "10"}, {"Alpha", "9"}, {"gamma", "100"}, {"delta"}});
    QTreeView* view = table_window_view(window);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QAbstractItemModel* model = view->model();
    ASSERT_EQ(table_window_row_count(window), 4);
    // The short row is filled up with empty cells to the number of columns, so code reading the
    // rows can count on a cell for each heading.
    EXPECT_EQ(table_window_rows(window)[3], (TableWindowRow{"delta", ""}));

    // "beta" current, "beta" and "gamma" selected, then sorted twice.
    view->setFocus();
    // Makes "beta" both current and selected. The next line adds "gamma" to the selection without
    // moving the current index, so the two can be checked apart.
    view->selectionModel()->setCurrentIndex(model->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view->selectionModel()->select(model->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The names are sorted because the order of selectedRows is of no interest here; the test asks
    // only which rows are selected.
    auto selected = [&] {
        std::vector<std::string> names;
        for (const QModelIndex& index : view->selectionModel()->selectedRows(0)) names.push_back(ss(index.data().toString()));
        std::sort(names.begin(), names.end());
        return names;
    };
    // One heading click with the expected names from top to bottom and the row where "beta", the
    // current one, should end up.
    struct Step {
        int column;
        const char* names;
        int beta_row;
    };
    // Column 1 sorts as text: "" (delta), "10" (beta), "100" (gamma), "9" (Alpha), which puts beta
    // in row 1. The first click on column 0 sorts the names ascending, the second descending,
    // which moves beta to row 2. The selection must move with the rows instead of staying at the
    // old row numbers.
    for (const Step& step : {Step{1, "delta,beta,gamma,Alpha", 1}, Step{0, "Alpha,beta,delta,gamma", 1}, Step{0, "gamma,delta,beta,Alpha", 2}}) {
        emit view->header()->sectionClicked(step.column);
        QStringList names;
        for (int i = 0; i < table_window_row_count(window); ++i) names << qs(table_window_cell(window, i, 0));
        EXPECT_EQ(names.join(QLatin1Char(',')), QLatin1String(step.names));
        EXPECT_EQ(selected(), (std::vector<std::string>{"beta", "gamma"})) << step.names;
        EXPECT_EQ(view->currentIndex().row(), step.beta_row) << step.names;
        // Cleared in each round, otherwise the text copied in the round before would satisfy the
        // check.
        QApplication::clipboard()->clear();
        QTest::keySequence(view, QKeySequence::Copy);
        // Copy takes the current row alone: "gamma" is selected as well but does not reach the
        // clipboard.
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("beta")) << step.names;
    }

    // Outside the table everything reads empty.
    EXPECT_EQ(table_window_cell(window, 4, 0), "");
    EXPECT_EQ(table_window_cell(window, 0, 2), "");
    EXPECT_EQ(table_window_cell(window, -1, 0), "");
    EXPECT_EQ(table_window_heading(window, 2), "");
    // A widget that is no table window and a null pointer must both give empty results, so callers
    // need not check first.
    QWidget plain;
    EXPECT_EQ(table_window_view(&plain), nullptr);
    EXPECT_EQ(table_window_row_count(nullptr), 0);
    EXPECT_TRUE(table_window_rows(&plain).empty());
    window->close();
}

// The tests share four tracks that differ in what an export has to handle: title, duration,
// favourite state and whether the file exists.
class PlaylistTest : public FrameTest {
protected:
    // Writes the catalog and the files before start(). "a" has a fractional duration, "b" neither
    // title nor duration and a space in its file name, "c" no file on disk, and "d" a duration of
    // zero. "a", "c" and "d" are favourites.
    MusicLibraryApp& start_with_files()
    {
        Json a = make_record("a", "Alpha", "A");
        a["duration"] = 185.9;
        a["local_path"] = "assets/music_cache/tracks/alpha.ogg";
        a["curation_status"] = "favorite";
        Json b = make_record("b", "", "B");
        // make_record supplies a duration, so it has to be taken out to get a record without one.
        b.erase("duration");
        b["local_path"] = "assets/music_cache/tracks/bravo song.flac";
        Json c = make_record("c", "Charlie", "C");
        c["local_path"] = "assets/music_cache/tracks/missing.ogg";
        c["curation_status"] = "favorite";
        Json d = make_record("d", "Delta", "D");
        d["duration"] = 0;
        d["local_path"] = "assets/music_cache/tracks/delta.ogg";
        d["curation_status"] = "favorite";
        make_root(dir / "root", catalog_of({a, b, c, d}));
        const fs::path tracks = dir / "root" / "assets" / "music_cache" / "tracks";
        // missing.ogg is left out on purpose. The content does not matter: the export needs the
        // files to exist, not to be playable audio.
        for (const char* name : {"alpha.ogg", "bravo song.flac", "delta.ogg"}) write_text_file(tracks / name, "x");
        return start();
    }
    // The full path of a track file, as the playlists are expected to spell it.
    fs::path track(const char* name) { return paths().tracks_dir / name; }
};

TEST_F(PlaylistTest, VisibleExportWritesM3uAndPlsWithLengthsTitlesAndPaths)
{
    MusicLibraryApp& app = start_with_files();
    const auto result = export_playlist(app.ctx(), app.table(), "visible");
    ASSERT_TRUE(result) << dialogs->transcript();
    EXPECT_EQ(result->m3u.parent_path(), paths().cache_dir / "playlists");
    EXPECT_TRUE(starts_with(result->m3u.filename().string(), "velmora_visible_"));
    // Both files share one base name and differ only in the extension, so a pair can be recognised
    // in the folder.
    EXPECT_EQ(result->m3u.stem(), result->pls.stem());
    // Visible order is title order: "" (bravo), Alpha, Delta; the missing file is left out.
    const std::string m3u = read_text_file(result->m3u);
    // 185.9 seconds is cut to 185, not rounded. A missing duration and a duration of 0 both become
    // -1, meaning unknown. The empty title of "b" is replaced by its file name without the
    // extension.
    EXPECT_EQ(m3u, "#EXTM3U\n#EXTINF:-1,bravo song\n" + track("bravo song.flac").string() + "\n#EXTINF:185,Alpha\n" +
                       track("alpha.ogg").string() + "\n#EXTINF:-1,Delta\n" + track("delta.ogg").string() + "\n");
    const std::string pls = read_text_file(result->pls);
    // The same three entries in the same order, numbered from 1. NumberOfEntries counts what was
    // written, so the track without a file is not included.
    EXPECT_EQ(pls, "[playlist]\nFile1=" + track("bravo song.flac").string() + "\nTitle1=bravo song\nLength1=-1\nFile2=" +
                       track("alpha.ogg").string() + "\nTitle2=Alpha\nLength2=185\nFile3=" + track("delta.ogg").string() +
                       "\nTitle3=Delta\nLength3=-1\nNumberOfEntries=3\nVersion=2\n");
    const QString message = app.qtext("playlist_done", {{"m3u", result->m3u.string()}, {"pls", result->pls.string()}});
    EXPECT_EQ(app.status_text(), message);
    ASSERT_NE(dialogs->last("info"), nullptr);
    // The dialog adds the path of the PLS file below the message, while the status line shows the
    // message alone.
    EXPECT_EQ(dialogs->last("info")->text, message + QStringLiteral("\n\n") + qs(result->pls.string()));
    EXPECT_NE(read_text_file(paths().app_log).find("Playlist exportiert: " + result->m3u.string() + "; " +
                                                   result->pls.string()),
              std::string::npos);
}

// The filter leaves one visible row, "c", whose file is missing. The export still finds "a" and
// "d", so favourites are not taken from the visible rows, and "c" is dropped for lack of a file.
TEST_F(PlaylistTest, FavouritesComeFromTheWholeCatalogEvenWhenFiltered)
{
    MusicLibraryApp& app = start_with_files();
    app.table().filter_entry()->setText(QStringLiteral("charlie"));
    // Called directly after setting the text so that the filter has been applied when the next
    // line counts the rows.
    app.table().on_search_filter_changed();
    ASSERT_EQ(app.table().visible_records().size(), 1u);
    const auto result = export_playlist(app.ctx(), app.table(), "favorites");
    ASSERT_TRUE(result);
    const std::string pls = read_text_file(result->pls);
    EXPECT_NE(pls.find("Title1=Alpha\n"), std::string::npos);
    EXPECT_NE(pls.find("Title2=Delta\n"), std::string::npos);
    EXPECT_TRUE(ends_with(pls, "NumberOfEntries=2\nVersion=2\n"));
}

TEST_F(PlaylistTest, NothingPlayableShowsTheEmptyMessageAndWritesNoFile)
{
    MusicLibraryApp& app = start_with_files();
    EXPECT_FALSE(export_playlist(app.ctx(), app.table(), "selected")); // no selection
    ASSERT_NE(dialogs->last("info"), nullptr);
    EXPECT_EQ(dialogs->last("info")->title, app.qtext("playlist_export_title"));
    EXPECT_EQ(dialogs->last("info")->text, app.qtext("playlist_empty"));
    // Not even the folder is created when there is nothing to write.
    EXPECT_FALSE(fs::exists(paths().cache_dir / "playlists"));

    // A selection made up only of a missing file ends like no selection at all. Selecting "d"
    // afterwards shows that the mode itself works.
    app.table().select_records_by_keys({"c"}, "c"); // file missing
    EXPECT_FALSE(export_playlist(app.ctx(), app.table(), "selected"));
    app.table().select_records_by_keys({"d"}, "d");
    const auto result = export_playlist(app.ctx(), app.table(), "selected");
    ASSERT_TRUE(result);
    EXPECT_TRUE(starts_with(result->pls.filename().string(), "velmora_selected_"));
}

// The record is dropped as a whole instead of having its path cleaned, because a changed path
// would no longer lead to the file.
TEST_F(PlaylistTest, AFileNameWithALineBreakCannotAddLinesToThePlaylist)
{
    Json good = make_record("g", "Good", "G");
    good["local_path"] = "assets/music_cache/tracks/good.ogg";
    Json evil = make_record("e", "Evil", "E");
    evil["local_path"] = "assets/music_cache/tracks/x\n#EXTINF:1,Injected\n/etc/passwd\nFile9=y.ogg";
    make_root(dir / "root", catalog_of({good, evil}));
    const fs::path tracks = dir / "root" / "assets" / "music_cache" / "tracks";
    write_text_file(tracks / "good.ogg", "x");
    // The file really exists, so its absence from the playlist cannot be put down to a missing
    // file. The slashes in the text make folders of its first parts, and the line breaks stay in
    // the names.
    write_text_file(tracks / "x\n#EXTINF:1,Injected\n/etc/passwd\nFile9=y.ogg", "x");
    MusicLibraryApp& app = start();
    const auto result = export_playlist(app.ctx(), app.table(), "visible");
    ASSERT_TRUE(result) << dialogs->transcript();
    // The 61 is the duration that make_record gives a record by default.
    EXPECT_EQ(read_text_file(result->m3u), "#EXTM3U\n#EXTINF:61,Good\n" + track("good.ogg").string() + "\n");
    const std::string pls = read_text_file(result->pls);
    EXPECT_EQ(pls.find("Injected"), std::string::npos) << pls;
    EXPECT_TRUE(ends_with(pls, "Length1=61\nNumberOfEntries=1\nVersion=2\n")) << pls;

    // With only such a file there is nothing to export.
    app.table().select_records_by_keys({"e"}, "e");
    // Makes sure the track is really selected. Otherwise the refusal below could come from an
    // empty selection.
    ASSERT_EQ(app.table().selected_records().size(), 1u);
    EXPECT_FALSE(export_playlist(app.ctx(), app.table(), "selected"));
    EXPECT_EQ(dialogs->last("info")->text, app.qtext("playlist_empty"));
}

TEST_F(PlaylistTest, DialogButtonsExportAndClose)
{
    MusicLibraryApp& app = start_with_files();
    QWidget* dialog = export_playlist_dialog(app.ctx(), app.table());
    EXPECT_EQ(dialog->windowTitle(), app.qtext("playlist_export_title"));
    QPointer<QWidget> guard(dialog);
    auto* visible = dialog->findChild<QPushButton*>(QStringLiteral("playlist_visible"));
    ASSERT_NE(visible, nullptr);
    EXPECT_EQ(visible->text(), app.qtext("playlist_visible"));
    // One click exports and closes the dialog. After it the dialog pointer must not be used, only
    // the guard.
    visible->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    // One export leaves exactly two entries in the folder, the M3U and the PLS file.
    EXPECT_EQ(std::distance(fs::directory_iterator(paths().cache_dir / "playlists"), fs::directory_iterator{}), 2);
}

TEST_F(PlaylistTest, AWriteFailureEndsTheExportWithoutAMessage)
{
    MusicLibraryApp& app = start_with_files();
    // A file where the playlists folder belongs: neither playlist can be written.
    write_text_file(paths().cache_dir / "playlists", "not a folder");
    // Sets a known status and clears the recorded dialogs, so that any message from the failed
    // export would be noticed. The caller learns of the failure only through the empty result.
    app.set_status(std::string("vorher"));
    dialogs->clear();
    EXPECT_FALSE(export_playlist(app.ctx(), app.table(), "visible"));
    EXPECT_EQ(dialogs->calls.size(), 0u) << dialogs->transcript();
    EXPECT_EQ(app.status_text(), QStringLiteral("vorher"));
    // The file standing in the way must not be removed to make room for the folder.
    EXPECT_TRUE(fs::is_regular_file(paths().cache_dir / "playlists"));
    EXPECT_EQ(read_text_file(paths().app_log).find("Playlist exportiert"), std::string::npos);
}

TEST_F(PlaylistTest, DialogHasThreeModesOverAFixedSizeCloseButton)
{
    MusicLibraryApp& app = start_with_files();
    QWidget* dialog = export_playlist_dialog(app.ctx(), app.table());
    // Positions and sizes are final only once the window has been shown, and the checks below
    // depend on them.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_EQ(dialog->parentWidget(), &app);
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize()); // not resizable
    // These are object names, the next list holds the keys of the button texts. They differ in the
    // last entry only, where the button uses the general "close" text.
    const char* names[] = {"playlist_selected", "playlist_visible", "playlist_favorites", "playlist_close"};
    const char* labels[] = {"playlist_selected", "playlist_visible", "playlist_favorites", "close"};
    // The space above each button in pixels. The first value is not used, because the first button
    // is measured from the top margin instead.
    const int gaps[] = {0, 3, 3, 10};
    QPushButton* previous = nullptr;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        auto* button = dialog->findChild<QPushButton*>(QString::fromLatin1(names[i]));
        ASSERT_NE(button, nullptr) << names[i];
        EXPECT_EQ(button->text(), app.qtext(labels[i]));
        // Full width inside the 12-pixel margin.
        EXPECT_EQ(button->x(), 12) << names[i];
        // 24 is the 12-pixel margin on both sides.
        EXPECT_EQ(button->width(), dialog->width() - 24) << names[i];
        // QRect::bottom() is the last row inside the rectangle, hence the extra 1. A button at y
        // 12 with a height of 30 has its bottom at 41; if the next one starts at 45, the gap is 45
        // - 41 - 1 = 3.
        if (previous) EXPECT_EQ(button->y() - previous->geometry().bottom() - 1, gaps[i]) << names[i];
        else EXPECT_EQ(button->y(), 12);
        previous = button;
    }
    QPointer<QWidget> guard(dialog);
    // After the loop previous is the last button, the close button. It must end the dialog without
    // exporting anything.
    previous->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    EXPECT_FALSE(fs::exists(paths().cache_dir / "playlists"));
}

TEST(PlaylistText, BaseNamesAndEntries)
{
    EXPECT_EQ(playlist_base_name("visible", "20240101_101010"), "velmora_visible_20240101_101010");
    // Space and slash both become underscores, so a name cannot point into another folder. An
    // empty name falls back to "tracks".
    EXPECT_EQ(playlist_base_name("my list/1", "s"), "velmora_my_list_1_s");
    EXPECT_EQ(playlist_base_name("", "s"), "velmora_tracks_s");
    // The duration is a text here and still counts as a number: "42.7" is read and cut to 42.
    Json record = Json{{"title", "Two\nLines"}, {"duration", "42.7"}};
    const PlaylistEntry entry = playlist_entry(record, "/m/x.ogg");
    EXPECT_EQ(entry.length, 42);
    EXPECT_EQ(entry.title, "Two Lines"); // a title never breaks the line structure
    // A small positive duration is cut to 0 and is not taken as unknown, unlike an exact 0, which
    // the export above writes as -1.
    EXPECT_EQ(playlist_entry(Json{{"duration", 0.4}}, "/m/y.ogg").length, 0);
    // Lengths no whole number holds, and no number at all, are unknown.
    for (const Json& duration : {Json(1e300), Json(-1e300), Json("1e400"), Json("abc"), Json(nullptr)})
        EXPECT_EQ(playlist_entry(Json{{"duration", duration}}, "/m/y.ogg").length, -1) << duration.dump();
    // Cut towards zero: rounding down would give -6. Negative values are passed on, not replaced
    // by -1.
    EXPECT_EQ(playlist_entry(Json{{"duration", -5.5}}, "/m/y.ogg").length, -5);
}

class HtmlWindowTest : public FrameTest {};

TEST_F(HtmlWindowTest, MissingFileShowsTheGermanErrorAndStartsNothing)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& app = start();
    // An app browser is on offer, so the empty lists below show that the missing file stopped the
    // launch and not the lack of a browser.
    desktop->app_browser = QStringLiteral("/usr/bin/chromium");
    open_html_window(app.ctx());
    ASSERT_EQ(dialogs->count("error"), 1);
    EXPECT_EQ(dialogs->last("error")->title, QStringLiteral("HTML"));
    EXPECT_EQ(dialogs->last("error")->text, QStringLiteral("HTML nicht gefunden:\n") + qs(paths().html.string()));
    EXPECT_TRUE(desktop->started.empty());
    EXPECT_TRUE(desktop->requested_urls.empty());
}

TEST_F(HtmlWindowTest, OpensInAnAppModeBrowserElseTheDefaultBrowser)
{
    make_root(dir / "root", small_catalog());
    write_text_file(paths().html, "<html></html>");
    MusicLibraryApp& app = start();
    const QString address = qs(file_url(paths().html));

    desktop->app_browser = QStringLiteral("/usr/bin/chromium");
    EXPECT_EQ(find_edge(app.ctx()), QStringLiteral("/usr/bin/chromium"));
    open_html_window(app.ctx());
    ASSERT_EQ(desktop->started.size(), 1u);
    EXPECT_EQ(desktop->started[0].program, QStringLiteral("/usr/bin/chromium"));
    // The address is part of the --app= argument, so the browser gets a single argument and not an
    // option followed by a URL.
    EXPECT_EQ(desktop->started[0].arguments, QStringList{QStringLiteral("--app=") + address});
    EXPECT_EQ(app.status_text(), QStringLiteral("HTML-Fenster geöffnet: ") + address);

    // Without an app browser the same call hands the address to the default browser. The count of
    // started programs stays at 1 from the first call, which shows that no second process was
    // launched.
    desktop->app_browser.reset();
    open_html_window(app.ctx());
    EXPECT_EQ(desktop->started.size(), 1u);
    ASSERT_EQ(desktop->requested_urls.size(), 1u);
    EXPECT_EQ(desktop->requested_urls[0], address);
    EXPECT_EQ(app.status_text(), QStringLiteral("HTML in Standard-App geöffnet: ") + address);
}

} // namespace
} // namespace vel::test

#include "widgets/tooltip.h"
#include "widgets/tree_helpers.h"

#include <QMouseEvent>

namespace vel::test {
namespace {

// Reads the top-level items in the order shown. Column 1 holds a letter per row in the test below,
// so the joined letters spell out the row order.
QStringList tree_column(QTreeWidget& tree, int column)
{
    QStringList cells;
    for (int i = 0; i < tree.topLevelItemCount(); ++i) cells << tree.topLevelItem(i)->text(column);
    return cells;
}

TEST(TreeHelpers, SortTreeviewSortsTextStablyAndHeadingClicksAlternate)
{
    QTreeWidget tree;
    tree.setColumnCount(2);
    const char* rows[][2] = {{"9", "a"}, {"10", "b"}, {"Apfel", "c"}, {"apfel", "d"}, {"100", "e"}};
    for (const auto& row : rows) tree.addTopLevelItem(new QTreeWidgetItem(QStringList{qs(row[0]), qs(row[1])}));
    sort_treeview(&tree, 0, false);
    // Always as text: "10" before "9"; equal folded texts keep their order.
    EXPECT_EQ(tree_column(tree, 1).join(QString()), QStringLiteral("beacd"));
    // Descending puts the words before the digits, and "Apfel" stays ahead of "apfel": equal texts
    // keep their order in this direction too.
    sort_treeview(&tree, 0, true);
    EXPECT_EQ(tree_column(tree, 0), (QStringList{QStringLiteral("Apfel"), QStringLiteral("apfel"), QStringLiteral("9"),
                                                 QStringLiteral("100"), QStringLiteral("10")}));
    enable_treeview_sorting(&tree);
    emit tree.header()->sectionClicked(1); // first click on this column: ascending
    EXPECT_EQ(tree_column(tree, 1).join(QString()), QStringLiteral("abcde"));
    emit tree.header()->sectionClicked(1);
    EXPECT_EQ(tree_column(tree, 1).join(QString()), QStringLiteral("edcba"));
    emit tree.header()->sectionClicked(0); // column 0 was last sorted descending
    // The descending sort of column 0 was made by a direct sort_treeview call, before the headings
    // could be clicked. The click still continues from it and sorts ascending, so both ways share
    // the remembered direction.
    EXPECT_EQ(tree_column(tree, 0).first(), QStringLiteral("10"));
}

TEST_F(ReportWindowsTest, TableWindowHeadingsExplainThemselves)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& app = start();
    QWidget* window = show_table_window(&app, app.lang(), "Report", {{"name", "Name", 200}, {"count", "Anzahl", 80}}, {{"x", "1"}});
    QTreeView* tree = table_window_view(window);
    // The header needs its final layout before the position of a section can be asked for.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QHeaderView* header = tree->header();
    // A point 10 pixels inside the second section and halfway down, in the coordinates of the
    // header's viewport, which is where the event is sent.
    const QPoint pos(header->sectionViewportPosition(1) + 10, header->height() / 2);
    // The move carries both the local and the global position and no pressed button, so it counts
    // as hovering and not as dragging a column edge.
    QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(header->viewport()->mapToGlobal(pos)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(header->viewport(), &move);
    // The tooltip is a child of the tree and is looked up after the move.
    auto* tip = tree->findChild<ToolTip*>();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->text(), QStringLiteral("Anzahl\nKlicken: sortieren. Rechtsklick: Spaltenbreite anpassen."));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(header->viewport(), &leave);
    // Leaving the header empties the text but keeps the tooltip object, so the pointer can still
    // be used here.
    EXPECT_TRUE(tip->text().isEmpty());
    window->close();
}

} // namespace
} // namespace vel::test
