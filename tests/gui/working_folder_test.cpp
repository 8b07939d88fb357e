// Changing the working folder at run time, with the copy prompt.

#include "frame_fixture.h"

#include "app/menu_bar.h"
#include "core/columns.h"
#include "core/curation_store.h"
#include "core/settings.h"
#include "curation/curation_control.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>

using namespace vel;
using namespace vel::test;

namespace {

// Drives choose_working_folder on a running main window whose dialogs take their answers from
// queues, then checks the configured root, the hint files, the loaded data and the status line.
// The fixture builds a folder with a catalog, starts the window in it and empties the dialog
// record. A test queues its answers before the call, because the whole dialog sequence runs inside
// it. Refused, cancelled and failed changes are held against the old root and the absence of hint
// files, successful ones against the data of the new folder.
QString qpath(const fs::path& path) { return QString::fromStdString(path.string()); }

class WorkingFolderTest : public FrameTest {
protected:
    void SetUp() override
    {
        // The base comes first: the steps below use members inherited from it.
        FrameTest::SetUp();
        root_a = make_root(dir / "a", small_catalog());
        start();
        // Dialogs recorded during start-up are dropped, so the counts and calls[0] in the tests
        // refer to the folder change alone.
        dialogs->clear();
    }

    // Looks in both places where a successful change leaves the hint, so false means that neither
    // was written.
    bool any_hint_written() const
    {
        return fs::exists(dir / "program" / ROOT_HINT_FILE) || fs::exists(dir / "cwd" / ROOT_HINT_FILE);
    }

    // The folder the window starts in, and the root that must still be configured after a change
    // that did not go through.
    fs::path root_a;
};

} // namespace

TEST_F(WorkingFolderTest, ChoosingTheSameFolderOnlySetsTheStatus)
{
    // A known text beforehand makes it visible whether the call replaced the status or left it
    // alone.
    main_window->set_status(std::string("vorher"));
    // Spells root_a as "a/assets/..", so comparing the raw path text with the current root would
    // take it for a different folder.
    dialogs->folder_answers.push_back(qpath(root_a / "assets" / ".."));
    main_window->choose_working_folder();

    // Exactly one call also means that no copy question and no message followed the chooser. It
    // has to be an ASSERT because calls[0] is read next.
    ASSERT_EQ(dialogs->calls.size(), 1u) << dialogs->transcript();
    EXPECT_EQ(dialogs->calls[0].kind, "choose_folder");
    EXPECT_EQ(dialogs->calls[0].title, QStringLiteral("Arbeitsordner festlegen..."));
    // The chooser opens at the current root.
    EXPECT_EQ(dialogs->calls[0].dir, qpath(root_a));
    EXPECT_EQ(main_window->status_text(), QStringLiteral("Arbeitsordner gesetzt: ") + qpath(root_a));
    EXPECT_FALSE(any_hint_written());
    EXPECT_EQ(paths().root, root_a);
}

TEST_F(WorkingFolderTest, CancellingTheChooserChangesNothing)
{
    main_window->set_status(std::string("vorher"));
    main_window->choose_working_folder(); // no answer queued: cancelled
    EXPECT_EQ(main_window->status_text(), QStringLiteral("vorher"));
    EXPECT_FALSE(any_hint_written());
    EXPECT_EQ(paths().root, root_a);
}

TEST_F(WorkingFolderTest, FolderWithoutCatalogAndNoCopyWarnsAndStays)
{
    const fs::path empty = dir / "empty";
    fs::create_directories(empty);
    dialogs->folder_answers.push_back(qpath(empty));
    // Answers the copy question with no; the folder exists but holds no catalog, which is what
    // raises that question.
    dialogs->yes_no_answers.push_back(false);
    main_window->set_status(std::string("vorher"));
    main_window->choose_working_folder();

    ASSERT_EQ(dialogs->count("yes_no"), 1);
    EXPECT_EQ(dialogs->last("yes_no")->title, QStringLiteral("Velmora"));
    // Only the opening sentence is fixed, so the rest of the question may change without breaking
    // the test.
    EXPECT_TRUE(dialogs->last("yes_no")->text.startsWith(QStringLiteral("Der neue Ordner enthaelt noch keinen Katalog.")));
    ASSERT_EQ(dialogs->count("warning"), 1);
    EXPECT_EQ(dialogs->last("warning")->text, QStringLiteral("Ohne Kopie muss im neuen Ordner bereits "
                                                             "assets/music_cache/music_library.json existieren."));
    EXPECT_EQ(paths().root, root_a);
    // Declining must leave the chosen folder as it was, without even an empty assets folder.
    EXPECT_FALSE(fs::exists(empty / "assets"));
    EXPECT_FALSE(any_hint_written());
    EXPECT_EQ(main_window->status_text(), QStringLiteral("vorher"));
    // The three records of the start catalog are still loaded, so the refusal did not unload the
    // library.
    EXPECT_EQ(main_window->library().records().size(), 3u);
}

TEST_F(WorkingFolderTest, FolderWithoutCatalogAndCopyMovesEverythingThere)
{
    // A file in a subfolder shows that the copy takes the whole cache tree and not just the
    // catalog.
    write_text_file(root_a / "assets" / "music_cache" / "tracks" / "a.txt", "audio");
    const fs::path target = dir / "new";
    fs::create_directories(target);
    dialogs->folder_answers.push_back(qpath(target));
    dialogs->yes_no_answers.push_back(true);
    main_window->choose_working_folder();

    EXPECT_EQ(dialogs->count("error"), 0) << dialogs->transcript();
    ASSERT_EQ(dialogs->count("info"), 1);
    EXPECT_EQ(dialogs->last("info")->text, QStringLiteral("Daten in den neuen Arbeitsordner kopiert."));
    const fs::path new_cache = target / "assets" / "music_cache";
    EXPECT_EQ(read_text_file(new_cache / "music_library.json"),
              read_text_file(root_a / "assets" / "music_cache" / "music_library.json"));
    EXPECT_EQ(read_text_file(new_cache / "tracks" / "a.txt"), "audio");
    // The old data stays as it was.
    EXPECT_TRUE(fs::exists(root_a / "assets" / "music_cache" / "music_library.json"));

    EXPECT_EQ(paths().root, target);
    EXPECT_EQ(paths().catalog, new_cache / "music_library.json");
    // Both hint files must hold the new root followed by one newline.
    for (const fs::path& place : {dir / "program", dir / "cwd"})
        EXPECT_EQ(read_text_file(place / ROOT_HINT_FILE), target.string() + "\n") << place;
    EXPECT_EQ(main_window->status_text(), QStringLiteral("Arbeitsordner gesetzt: ") + qpath(target));
    EXPECT_EQ(main_window->working_folder_label->text(), QStringLiteral("Arbeitsordner: ") + qpath(target));
    EXPECT_EQ(main_window->library().records().size(), 3u);
    // The table model is checked apart from the library, since both have to hold the three copied
    // records.
    EXPECT_EQ(main_window->table().view()->model()->rowCount(), 3);
}

TEST_F(WorkingFolderTest, FailedCopyShowsTheErrorAndKeepsTheOldFolder)
{
    const fs::path target = dir / "blocked";
    // "assets" is a file, so the cache folder cannot be created there.
    write_text_file(target / "assets", "not a folder");
    dialogs->folder_answers.push_back(qpath(target));
    dialogs->yes_no_answers.push_back(true);
    main_window->choose_working_folder();

    ASSERT_EQ(dialogs->count("error"), 1) << dialogs->transcript();
    EXPECT_EQ(dialogs->last("error")->title, QStringLiteral("Velmora"));
    // The wording is left open; the user just has to be told something.
    EXPECT_FALSE(dialogs->last("error")->text.isEmpty());
    EXPECT_EQ(dialogs->count("info"), 0);
    // A failed copy must not leave a half-made switch: neither the root nor a hint may point to
    // the blocked folder.
    EXPECT_EQ(paths().root, root_a);
    EXPECT_FALSE(any_hint_written());
}

TEST_F(WorkingFolderTest, FolderWithItsOwnCatalogBringsItsOwnSettings)
{
    const fs::path other = dir / "other";
    Json catalog = Json::object();
    // One record against three in the start folder, so the counts below tell which catalog is
    // loaded.
    catalog["records"] = Json::array({make_record("o-1", "Other Song", "Eve")});
    fs::create_directories(other / "assets" / "music_cache");
    write_text_file(other / "assets" / "music_cache" / "music_library.json", dump_json(catalog));
    write_text_file(other / "assets" / "music_cache" / "velmora_settings.json",
                    dump_json(Json{{"ui_schema_version", 4},
                                   {"language", "en"},
                                   {"search_filter", "other"},
                                   {"sort_key", "creator"},
                                   {"sort_reverse", true},
                                   {"hidden_columns", Json::array({"source"})},
                                   {"column_widths", Json{{"title", 321}, {"creator", "abc"}}}}));
    // Restore the original folder's paths: make_root above configured none for "other".
    configure_paths(root_a);

    dialogs->folder_answers.push_back(qpath(other));
    main_window->choose_working_folder();

    // A folder with its own catalog is taken as it is, without the copy question.
    EXPECT_EQ(dialogs->count("yes_no"), 0) << dialogs->transcript();
    EXPECT_EQ(dialogs->count("error"), 0) << dialogs->transcript();
    // The root is stored in canonical form, so the expected path is resolved too; the temporary
    // folder may be reached through a symbolic link.
    EXPECT_EQ(paths().root, fs::canonical(other));
    EXPECT_EQ(main_window->lang(), "en");
    EXPECT_EQ(without_mnemonic(main_window->menuBar()->actions().at(0)->text()), QStringLiteral("File"));
    EXPECT_EQ(main_window->playback().play_button()->text(), QStringLiteral("Play"));
    EXPECT_EQ(main_window->table().filter_entry()->text(), QStringLiteral("other"));
    EXPECT_EQ(main_window->table().sort_key(), "creator");
    EXPECT_TRUE(main_window->table().sort_reverse());
    // The width "abc" is no number and is dropped, while 321 for the title beside it is kept: one
    // bad entry does not discard the others.
    EXPECT_EQ(main_window->columns().column_widths().count("creator"), 0u);
    EXPECT_EQ(main_window->columns().column_widths().at("title"), 321);
    // The width must reach the view as well as the stored map.
    EXPECT_EQ(main_window->table().view()->columnWidth(column_index("title")), 321);
    // A hidden column shows in two places that must agree, the unchecked menu entry and the hidden
    // table column.
    EXPECT_FALSE(main_window->menu_bar().action("column:source")->isChecked());
    EXPECT_TRUE(main_window->table().view()->isColumnHidden(column_index("source")));
    ASSERT_EQ(main_window->library().records().size(), 1u);
    // The restored filter "other" matches "Other Song", so the single record stays visible.
    EXPECT_EQ(main_window->table().view()->model()->rowCount(), 1);
    // The English text shows that the new folder's language is in force before the status is
    // written.
    EXPECT_EQ(main_window->status_text(), QStringLiteral("Working folder set: ") + qpath(fs::canonical(other)));
}

TEST_F(WorkingFolderTest, UnreadableCatalogInTheNewFolderLeavesNoTrackOrMarkOfTheOldOne)
{
    // Folder B has a catalog file (so no copy is offered) that cannot be read,
    // and a curation store of its own.
    const fs::path other = dir / "damaged";
    const fs::path cache = other / "assets" / "music_cache";
    fs::create_directories(cache);
    // The JSON breaks off inside the array: the file exists, but parsing it fails.
    write_text_file(cache / "music_library.json", "{\"records\": [");
    write_text_file(cache / "velmora_settings.json", dump_json(Json{{"language", "de"}}));
    Json store = Json::object();
    Json own = make_record("b-1", "Own Song", "Bea");
    set_record_mark(store, own, "reject");
    save_curation_data(store, cache / "music_library_curation.json");
    // Kept byte for byte, to prove at the end that the store was not rewritten.
    const std::string store_before = read_text_file(cache / "music_library_curation.json");
    // Folder A has marks of its own.
    main_window->table().view()->selectRow(0);
    main_window->curation_control().set_curation_selected("favorite");
    ASSERT_EQ(dialogs->count("error"), 0) << dialogs->transcript();
    // The mark in folder A had to succeed first; clearing now leaves only the dialogs of the
    // switch to be counted.
    dialogs->clear();

    dialogs->folder_answers.push_back(qpath(other));
    main_window->choose_working_folder();

    EXPECT_EQ(dialogs->count("yes_no"), 0) << dialogs->transcript();
    ASSERT_EQ(dialogs->count("error"), 1) << dialogs->transcript();
    EXPECT_TRUE(dialogs->last("error")->text.contains(qpath(fs::canonical(cache) / "music_library.json")));
    // The unreadable catalog is reported, yet the switch itself stands.
    EXPECT_EQ(paths().root, fs::canonical(other));
    // Nothing of folder A is left to act on.
    EXPECT_TRUE(main_window->library().records().empty());
    EXPECT_TRUE(main_window->table().visible_records().empty());
    EXPECT_EQ(main_window->table().view()->model()->rowCount(), 0);
    // The marks in memory are folder B's.
    EXPECT_EQ(curation_status(main_window->library().curation(), own), "reject");
    // B's store was written with a mark for b-1 alone, so t-1 finds none and reads as neutral.
    EXPECT_EQ(curation_status(main_window->library().curation(), make_record("t-1", "Morning Rain", "Ada")), "neutral");

    // A mark asked for now finds no row and cannot overwrite B's store.
    main_window->table().view()->selectAll();
    main_window->curation_control().set_curation_selected("favorite");
    EXPECT_EQ(read_text_file(cache / "music_library_curation.json"), store_before);
    // The status of the switch is still there, so the mark request without a row did not replace
    // it.
    EXPECT_EQ(main_window->status_text(), QStringLiteral("Arbeitsordner gesetzt: ") + qpath(fs::canonical(other)));
}
