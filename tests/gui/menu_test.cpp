// The menu bar: cascades and entries in order, entries of features not built
// yet, column and language entries, rebuilds, and the key bindings.

#include "frame_fixture.h"

#include "app/menu_bar.h"
#include "core/columns.h"
#include "core/settings.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QTreeWidget>

#include <set>

using namespace vel;
using namespace vel::test;

namespace {

// Entry texts of a menu as shown (mnemonic marks left out), separators as "---".
std::vector<std::string> entries(QMenu* menu)
{
    // A null menu gives an empty list, so a cascade that does not exist shows up as a failed
    // comparison instead of a crash in the helper.
    std::vector<std::string> out;
    if (!menu)
        return out;
    // Only the mnemonic mark is taken out. The tab and the accelerator after it stay in the text,
    // which is why the expected lists hold strings such as "Neu laden\tF5".
    for (QAction* action : menu->actions())
        out.push_back(action->isSeparator() ? std::string("---") : without_mnemonic(action->text()).toStdString());
    return out;
}

// The bar's own actions carry the cascade titles, so one flat pass is enough and submenus such as
// the column profiles do not appear. Unlike entries(), this needs a bar that is not null.
std::vector<std::string> cascade_titles(QMenuBar* bar)
{
    std::vector<std::string> out;
    for (QAction* action : bar->actions())
        out.push_back(without_mnemonic(action->text()).toStdString());
    return out;
}

// Fixture for the menu tests. start_with() has to run before menus(), because menus() reads
// through main_window and keeps nothing itself.
class MenuTest : public FrameTest {
protected:
    // Prepares the files first and starts the window last, so the window comes up with the given
    // settings. The language goes both to the root folder and to the settings file.
    MusicLibraryApp& start_with(const Json& settings, const std::string& language = "de")
    {
        make_root(dir / "root", small_catalog(), language);
        // The copy leaves the caller's object as it was. The language is set after copying, so a
        // "language" key inside settings loses against the parameter.
        Json stored = settings;
        stored["language"] = language;
        stored["ui_schema_version"] = UI_SCHEMA_VERSION; // the lists as written, not migrated
        // Written after make_root() and before start(): the tests rely on the new window finding
        // exactly this content.
        write_text_file(paths().settings, dump_json(stored));
        return start();
    }
    // Asks the window on each call, so after main_window has been replaced the next call reaches
    // the new window's menu bar.
    MenuBar& menus() { return main_window->menu_bar(); }
};

} // namespace

// Whole lists are compared, so a missing, an additional or a moved entry fails as well as a
// changed text. The texts must match to the letter, including the mix of "ö" and "oe" in them.
TEST_F(MenuTest, CascadesAndEntriesInOrderInGerman)
{
    start_with(Json::object());
    EXPECT_EQ(cascade_titles(menus().bar()),
              (std::vector<std::string>{"Datei", "Audio", "Bearbeiten", "Internet", "Werkzeuge", "Statistik", "Spalten",
                                        "Sprache", "Hilfe"}));
    // Compares pointers: the bar that MenuBar fills has to be the very one the window has
    // installed.
    EXPECT_EQ(main_window->menuBar(), menus().bar());

    EXPECT_EQ(entries(menus().menu("file")),
              (std::vector<std::string>{"Neu laden\tF5", "HTML/Exporte neu erzeugen", "HTML-Fenster öffnen",
                                        "Playlist exportieren...", "Arbeitsordner festlegen...", "---", "Beenden"}));
    EXPECT_EQ(entries(menus().menu("audio")),
              (std::vector<std::string>{"Abspielen\tEnter", "Autoplay", "Zurück", "Weiter", "Mitte", "Pause\tSpace",
                                        "Stop", "Lokale Datei öffnen", "Mini-Player"}));
    EXPECT_EQ(entries(menus().menu("edit")),
              (std::vector<std::string>{"Kuratierung rueckgaengig", "Kuratierung wiederholen"}));
    EXPECT_EQ(entries(menus().menu("internet")),
              (std::vector<std::string>{"Weitere Songs im Internet suchen...", "Suchprofil-Zeitplan...",
                                        "Datentraeger nach Musik durchsuchen...", "Suchwarteschlange...",
                                        "Neue Tracks pruefen...", "Suchlauf-Protokolle exportieren...",
                                        "Letzten Suchlauf oeffnen"}));
    EXPECT_EQ(entries(menus().menu("stats")),
              (std::vector<std::string>{"Statistik: alle Titel", "Statistik: sichtbare Titel",
                                        "Statistik: ausgewaehlte Titel"}));
    EXPECT_EQ(entries(menus().menu("help")),
              (std::vector<std::string>{"Nach Updates suchen", "Release-Health...", "Code-Signing vorbereiten...",
                                        "Webseite öffnen", "---", "Über"}));
    EXPECT_EQ(entries(menus().menu("language")),
              (std::vector<std::string>{"Auto nach System", "Deutsch", "English"}));

    const auto tools = entries(menus().menu("tools"));
    // Stops the test here if the size is off, because the fixed indices below reach up to 41 and
    // would otherwise read past the end. The 42 are 41 entries and one separator.
    ASSERT_EQ(tools.size(), 42u);
    EXPECT_EQ(tools[0], "Logfenster");
    EXPECT_EQ(tools[7], "Zeilenfarben erklaeren");
    EXPECT_EQ(tools[22], "Neue Tracks durchgehen...");
    EXPECT_EQ(tools[23], "---");
    EXPECT_EQ(tools[24], "Qualitaetsprofil/Einsatzzweck...");
    EXPECT_EQ(tools[41], "Komprimieren bis Musikdatenbestand x MB hat...");
    // Together with the check of index 23 this pins the separator: one is there, and there is no
    // second.
    EXPECT_EQ(std::count(tools.begin(), tools.end(), std::string("---")), 1);

    const auto columns = entries(menus().menu("columns"));
    // Two entries and a separator come before the columns, so the column at index i of COLUMNS
    // stands at 3 + i. The ASSERT also protects the indexing below.
    ASSERT_EQ(columns.size(), 2u + 1u + COLUMNS.size());
    EXPECT_EQ(columns[0], "Alle Spalten anzeigen");
    EXPECT_EQ(columns[1], "Spaltenprofile");
    EXPECT_EQ(columns[2], "---");
    EXPECT_EQ(columns[3], "Kuratieren");
    // The offset of 3 with column index 24 gives entry 27; a column inserted before it in COLUMNS
    // shifts this check.
    EXPECT_EQ(columns[3 + 24], "CLI");
    // findChildren searches recursively, so nested menus such as the column profiles are covered
    // along with the cascades.
    for (QMenu* menu : menus().bar()->findChildren<QMenu*>())
        EXPECT_FALSE(menu->isTearOffEnabled());
}

TEST_F(MenuTest, EveryCascadeInEnglishAndAudioLabelsIgnoreThePlayerState)
{
    start_with(Json::object(), "en");
    // The player state must not leak into the Audio cascade's labels.
    main_window->playback().set_state_for_tests(true, true);
    // The rebuild must follow the state change. The labels made by start_with() are older than
    // that state, so without a rebuild the comparison would say nothing about its influence.
    main_window->rebuild_menus();
    using Texts = std::vector<std::string>;
    // Each pair holds a menu key and its complete list of texts. A new entry in one of these menus
    // has to be added here at its place, and in the German test too.
    const std::pair<const char*, Texts> cascades[] = {
        {"file", {"Reload\tF5", "Regenerate HTML/exports", "Open HTML window", "Export playlist...",
                  "Set working folder...", "---", "Exit"}},
        {"audio", {"Play\tEnter", "Autoplay", "Back", "Next", "Middle", "Pause\tSpace", "Stop", "Open local file",
                   "Mini player"}},
        {"edit", {"Undo curation", "Redo curation"}},
        {"internet", {"Search more songs...", "Search profile schedule...", "Search drives for music...",
                      "Search queue...", "Review new tracks...", "Export scan logs...", "Open latest scan"}},
        {"tools", {"Log window", "Start diagnostics...", "GUI regression test...", "Check/install audio dependency",
                   "Clean local music cache...", "Repair catalog...", "Compare catalog recovery...",
                   "Explain row colors", "Find duplicates...", "Find acoustic duplicates...",
                   "Show fingerprint clusters...", "Keep best version...", "License to-do list...",
                   "Check license sources...", "Export license audit...", "Generate attribution...",
                   "Rebuild offline search index", "Create backup without music files", "Restore backup...",
                   "Create catalog snapshot", "Restore catalog snapshot...", "Snapshot delta report...",
                   "Review new tracks...", "---", "Quality profile/use case...", "Quality rules/score...",
                   "Waveform preview...", "Detect intro/loop/outro...", "Loudness/normalization...",
                   "Download source rating...", "Quarantine for new downloads...", "Generate automatic shortlists",
                   "Check installation...", "Create error package...", "Compression profile/quality...",
                   "Check GPU for compression", "Show database size", "Compress selected",
                   "Download original and recompress...", "Compress all over x MB...", "Compress x largest...",
                   "Compress until music data is x MB..."}},
        {"stats", {"Statistics: all tracks", "Statistics: visible tracks", "Statistics: selected tracks"}},
        {"language", {"Auto by system", "Deutsch", "English"}},
        {"help", {"Check for updates", "Release health...", "Prepare code signing...", "Open website", "---",
                  "About"}},
    };
    // The key is printed on failure, since the loop alone would not tell which menu differs.
    // EXPECT lets the remaining menus be checked as well.
    for (const auto& [key, expected] : cascades)
        EXPECT_EQ(entries(menus().menu(key)), expected) << key;
    // No custom profiles are stored here, so the four built-in ones are followed by a single
    // separator and the save entry.
    EXPECT_EQ(entries(menus().menu("column_profiles")),
              (Texts{"Compact", "Analysis", "License", "Download", "---", "Save current profile..."}));
    // Uses the column's index plus the 3 leading items, so this check follows the column when
    // COLUMNS is reordered.
    EXPECT_EQ(entries(menus().menu("columns"))[3 + column_index("license_risk")], "License risk");
}

// The set below is compared in both directions: a listed entry that is disabled fails, and so does
// an enabled entry that is not listed. Whoever registers an operation for a further entry must add
// its key here.
TEST_F(MenuTest, EntriesOfFeaturesNotBuiltYetAreDisabledUntilRegistered)
{
    start_with(Json::object());
    // The entries of the frame and of the features built so far; every other
    // entry waits for its window. Regenerating needs the generator runner,
    // which this window has not got, so "refresh" is off too.
    const std::set<std::string> built = {
        "reload", "html_window", "playlist_export", "working_folder_change", "exit",                   // file
        "play", "autoplay", "previous_track", "next_track", "middle_track", "pause", "stop", "open_file", // audio
        "mini_player", "undo_curation", "redo_curation",
        "audio_dependency", "cache_cleanup", "row_color_legend", "rebuild_search_index", "waveform_preview", // tools
        "quality_profile", "quality_rules", "duplicate_search", "fingerprint_duplicates", "fingerprint_clusters",
        "best_version_assistant", "track_structure", "loudness_normalization", "source_rating", "quarantine_window",
        "automatic_shortlists",
        "stats_all", "stats_visible", "stats_selected", // statistics
        "website", "about",
        "backup_create", "backup_restore", "catalog_snapshot", "catalog_snapshot_restore", "snapshot_delta", // safety
        "local_scan", "scan_log_export", "scan_log_open_latest", // local music
        "log_window", "start_diagnostics", "gui_regression_test", "release_self_test", "error_package", "release_health", "code_signing_setup", // diagnostics, release
        "search_more", "search_schedule", "search_queue", "review_new_tracks", "new_tracks_wizard", // search
        "license_todo", "license_source_check", "license_audit", "attribution_export", "update_check", // licences, update
        "repair_catalog", "catalog_recovery_review", // repair and recovery
        "compression_profile", "gpu_compression", "show_database_size", "compress_selected",                // compression
        "recompress_original", "compress_over_mb", "compress_largest", "compress_until_mb",
    };
    int entries_checked = 0;
    for (const MenuCascade& cascade : operation_cascades())
        for (const MenuEntry& entry : cascade.entries) {
            // An entry without a key has no action to look up. The totals after the loop match the
            // menus counted without their separators.
            if (!entry.key)
                continue;
            // The lookup uses the entry's key, for example "stats_selected", while operations are
            // registered under names of their own, such as "show_stats:selected".
            QAction* action = menus().action(entry.key);
            ASSERT_NE(action, nullptr) << entry.key;
            EXPECT_EQ(action->isEnabled(), built.count(entry.key) == 1) << entry.key;
            ++entries_checked;
        }
    // Guards against a loop that silently checked too little. The summands follow the cascades:
    // file has 7 lines less one separator, which is 6, then audio 9, edit 2, internet 7, tools 42
    // - 1 = 41, statistics 3 and help 6 - 1 = 5, together 73.
    EXPECT_EQ(entries_checked, 6 + 9 + 2 + 7 + 41 + 3 + 5);

    // An empty function takes the operation away again, and the entry must turn grey at once,
    // without a rebuild.
    main_window->register_operation("show_stats:selected", {});
    EXPECT_FALSE(menus().action("stats_selected")->isEnabled());
    int shown = 0;
    // Registering under the same name replaces the empty function. The lambda refers to a local
    // counter, so it may only run while this test is on the stack.
    main_window->register_operation("show_stats:selected", [&] { ++shown; });
    ASSERT_TRUE(menus().action("stats_selected")->isEnabled());
    menus().action("stats_selected")->trigger();
    EXPECT_EQ(shown, 1);
    // Registrations have to outlast the menus: the rebuilt entry must be enabled although nothing
    // registers the operation again.
    main_window->rebuild_menus();
    EXPECT_TRUE(menus().action("stats_selected")->isEnabled());

    // A menu entry runs its operation inside the guard.
    main_window->register_operation("show_stats:selected", [] { throw std::runtime_error("kaputt"); });
    // The action is looked up anew after the rebuild instead of using a kept pointer. An exception
    // that left the triggered handler would run into Qt's event code, so it must end as an error
    // dialog with the exception's text.
    menus().action("stats_selected")->trigger();
    EXPECT_TRUE(dialogs->shown("error", QStringLiteral("kaputt")));
}

TEST_F(MenuTest, RowColourLegendAndAboutRunFromTheMenu)
{
    start_with(Json::object());
    // The legend arrives through the recorded dialogs as an "info" message, whereas the about
    // window below is a real QDialog found by its object name among the window's children.
    menus().action("row_color_legend")->trigger();
    ASSERT_EQ(dialogs->count("info"), 1);
    EXPECT_EQ(dialogs->last("info")->title, QStringLiteral("Zeilenfarben erklaeren"));
    menus().action("about")->trigger();
    EXPECT_NE(main_window->findChild<QDialog*>(QStringLiteral("about_dialog")), nullptr);
    std::vector<std::vector<std::string>> runs;
    main_window->set_builder_runner([&](const std::vector<std::string>& args, MusicLibraryApp::BuilderCallback) {
        runs.push_back(args);
    });
    // Setting the runner is what enables "refresh"; no rebuild happens in between. Without a
    // runner the same entry is disabled, as the test of the built entries expects.
    ASSERT_TRUE(menus().action("refresh")->isEnabled());
    menus().action("refresh")->trigger();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (std::vector<std::string>{"--reuse-json", "--verbose"}));
    // The request is noted in the context as well as handed to the runner, once in each place and
    // with the same arguments.
    ASSERT_EQ(main_window->ctx().builder_requests().size(), 1u);
    EXPECT_EQ(main_window->ctx().builder_requests()[0], (std::vector<std::string>{"--reuse-json", "--verbose"}));
}

// Switches from German to English and back, because texts that are set only when the window is
// created would still pass a test of the first language.
TEST_F(MenuTest, LanguageSwitchRelabelsMenusAndWindow)
{
    start_with(Json::object());
    // Fetches the model on each call, so the later calls do not depend on the switch having kept
    // the same model object.
    const auto risk_cell = [&] {
        QAbstractItemModel* model = main_window->table().view()->model();
        return model->data(model->index(0, column_index("license_risk"))).toString();
    };
    EXPECT_EQ(risk_cell(), QStringLiteral("Gruen - sicher"));
    // In this state the pause button has to read "Resume" after the switch and "Weiter" after the
    // way back, so relabelling must take the player state into account.
    main_window->playback().set_state_for_tests(true, false);
    // A flag set before the switch survives the rebuilt menu.
    menus().action("column:creator")->trigger();
    // Makes sure the trigger really cleared the flag. Otherwise the check after the switch would
    // fail for a reason that has nothing to do with the language.
    ASSERT_FALSE(main_window->columns().column_vars().at("creator"));

    menus().action("language:en")->trigger();
    // The language in use, the setting in the context and the saved file must agree. The file is
    // read straight after the trigger, so the switch has to save before it returns.
    EXPECT_EQ(main_window->lang(), "en");
    EXPECT_EQ(main_window->ctx().language_setting(), "en");
    EXPECT_EQ(load_settings().value("language", ""), "en");
    EXPECT_EQ(cascade_titles(menus().bar()),
              (std::vector<std::string>{"File", "Audio", "Edit", "Internet", "Tools", "Statistics", "Columns",
                                        "Language", "Help"}));
    EXPECT_EQ(entries(menus().menu("file"))[0], "Reload\tF5");
    EXPECT_EQ(entries(menus().menu("columns"))[0], "Show all columns");
    // The tick has to move: the new language gets it and the old one loses it.
    EXPECT_TRUE(menus().action("language:en")->isChecked());
    EXPECT_FALSE(menus().action("language:de")->isChecked());
    EXPECT_FALSE(menus().action("column:creator")->isChecked());
    // The counterpart to "creator": the title column was not touched, so it must still be ticked
    // after the rebuild.
    EXPECT_TRUE(menus().action("column:title")->isChecked());

    EXPECT_EQ(main_window->table().filter_label()->text(), QStringLiteral("Filter:"));
    EXPECT_EQ(main_window->playback().play_button()->text(), QStringLiteral("Play"));
    EXPECT_EQ(find_button(*main_window, "previous_button")->text(), QStringLiteral("Back"));
    EXPECT_EQ(find_button(*main_window, "next_button")->text(), QStringLiteral("Next"));
    EXPECT_EQ(main_window->playback().pause_button()->text(), QStringLiteral("Resume"));
    EXPECT_EQ(main_window->playback().autoplay_button()->text(), QStringLiteral("Autoplay"));
    EXPECT_EQ(main_window->playback().volume_label()->text(), QStringLiteral("Volume"));
    EXPECT_EQ(main_window->table().curation_filter_label()->text(), QStringLiteral("Curation:"));
    EXPECT_EQ(main_window->table().curation_filter_combo()->itemText(0), QStringLiteral("All"));
    EXPECT_EQ(find_button(*main_window, "html_button")->text(), QStringLiteral("Open HTML window"));
    EXPECT_EQ(find_button(*main_window, "stats_button")->text(), QStringLiteral("Statistics"));
    EXPECT_EQ(find_button(*main_window, "internet_button")->text(), QStringLiteral("Search more songs..."));
    EXPECT_TRUE(main_window->working_folder_label->text().startsWith(QStringLiteral("Working folder: ")));
    EXPECT_EQ(main_window->table().details()->headerItem()->text(0), QStringLiteral("Field"));
    EXPECT_EQ(main_window->table().details()->headerItem()->text(1), QStringLiteral("Value"));
    EXPECT_EQ(main_window->table().view()->model()->headerData(column_index("title"), Qt::Horizontal).toString(),
              QStringLiteral("Title"));
    // The status line is a finished sentence with numbers in it, so it has to be composed again in
    // the new language rather than kept.
    EXPECT_EQ(main_window->status_text(), QStringLiteral("3 of 3 tracks visible"));
    EXPECT_EQ(main_window->windowTitle(), QStringLiteral("Velmora"));
    // Derived columns speak the new language at once.
    EXPECT_EQ(risk_cell(), QStringLiteral("Green - safe"));

    // And back: the German search words are found again.
    menus().action("language:de")->trigger();
    EXPECT_EQ(main_window->playback().play_button()->text(), QStringLiteral("Abspielen"));
    // The German word for resuming is the same as the one for the next track, so "Weiter" here
    // still stands for the state set before the first switch.
    EXPECT_EQ(main_window->playback().pause_button()->text(), QStringLiteral("Weiter"));
    EXPECT_EQ(cascade_titles(menus().bar())[0], "Datei");
}

TEST_F(MenuTest, LanguageSwitchWithUnwritableSettingsShowsTheError)
{
    start_with(Json::object());
    // A folder where the settings file belongs: the save cannot replace it.
    fs::remove(paths().settings);
    // The file had to be removed first, since a directory cannot be created under the name of an
    // existing file.
    fs::create_directories(paths().settings);

    // The switch itself must go through although its save fails. The user sees one error dialog,
    // and the setting keeps the new value in memory.
    menus().action("language:en")->trigger();
    ASSERT_EQ(dialogs->count("error"), 1) << dialogs->transcript();
    EXPECT_EQ(dialogs->last("error")->title, QStringLiteral("Velmora"));
    // The new value waits in memory for the next successful save.
    EXPECT_EQ(main_window->settings().value("language", ""), "en");
    // Clears the way for a real file again. remove_all also copes with a folder that has something
    // in it, where remove would fail.
    fs::remove_all(paths().settings);
    // Saves without another switch, so the "en" found in the file can only come from the value
    // kept in memory.
    main_window->save_settings_checked();
    EXPECT_EQ(load_settings().value("language", ""), "en");
}

// User profiles form a block of their own between the built-in ones and the save entry, with a
// separator on either side. They are stored as zeta, Alpha, beta and must be listed as Alpha,
// beta, zeta.
TEST_F(MenuTest, ColumnProfilesSubmenuListsUserProfilesByName)
{
    start_with(Json{{"custom_column_profiles", Json{{"zeta", Json::array({"title"})},
                                                    {"Alpha", Json::array({"title", "creator"})},
                                                    {"beta", Json::array({"creator"})}}}});
    EXPECT_EQ(entries(menus().menu("column_profiles")),
              (std::vector<std::string>{"Kompakt", "Analyse", "Lizenz", "Download", "---", "Alpha", "beta", "zeta",
                                        "---", "Aktuelles Profil speichern..."}));

    // The profile lists title and creator, so these two stay ticked, and a column it does not
    // name, such as source, is unticked and hidden in the table.
    menus().action("profile:Alpha")->trigger();
    EXPECT_TRUE(menus().action("column:title")->isChecked());
    EXPECT_TRUE(menus().action("column:creator")->isChecked());
    EXPECT_FALSE(menus().action("column:source")->isChecked());
    EXPECT_TRUE(main_window->table().view()->isColumnHidden(column_index("source")));

    // Undoes the profile: tick and table column must come back together.
    menus().action("show_all_columns")->trigger();
    EXPECT_TRUE(menus().action("column:source")->isChecked());
    EXPECT_FALSE(main_window->table().view()->isColumnHidden(column_index("source")));
}

// With an empty profile object the user block disappears along with its separator, so 6 lines
// remain and no two separators stand next to each other.
TEST_F(MenuTest, ColumnProfilesSubmenuWithoutUserProfiles)
{
    start_with(Json{{"custom_column_profiles", Json::object()}});
    EXPECT_EQ(entries(menus().menu("column_profiles")),
              (std::vector<std::string>{"Kompakt", "Analyse", "Lizenz", "Download", "---",
                                        "Aktuelles Profil speichern..."}));
}

TEST_F(MenuTest, ColumnFlagsStartFromTheStoredLists)
{
    // The expectation names the columns that must be off; a column not in the set must be ticked
    // and visible.
    struct Case {
        const char* name;
        Json settings;
        std::set<std::string> unticked;
    };
    std::set<std::string> all_but_two;
    // Built from COLUMNS, so a new column is expected to be hidden without a change here. The keys
    // are turned into std::string because comparing them as char pointers would compare addresses,
    // not text.
    for (const ColumnDef& column : COLUMNS)
        if (std::string(column.key) != "title" && std::string(column.key) != "creator")
            all_but_two.insert(column.key);
    // A visible list decides alone, and what it leaves out is hidden. If that value is no list, as
    // with the plain string "title", the hidden list counts. If neither is a list, the columns
    // stay visible: the string "source" in the third case does not hide the source column.
    const Case cases[] = {
        {"visible list", Json{{"visible_columns", Json::array({"title", "creator"})}}, all_but_two},
        {"hidden list when visible is no list",
         Json{{"visible_columns", "title"}, {"hidden_columns", Json::array({"source", "license"})}},
         {"source", "license"}},
        {"neither list", Json{{"visible_columns", 3}, {"hidden_columns", "source"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's window goes away before its files are written anew. In the first
        // round there is no window yet, and reset() on an empty pointer does nothing.
        main_window.reset();
        start_with(c.settings);
        for (const ColumnDef& column : COLUMNS) {
            QAction* entry = menus().action(std::string("column:") + column.key);
            ASSERT_NE(entry, nullptr);
            // count() on a set is 0 or 1, so an entry must be ticked exactly when its column is
            // not in the set, and the table must hide it exactly when it is.
            EXPECT_EQ(entry->isChecked(), c.unticked.count(column.key) == 0) << column.key;
            EXPECT_EQ(main_window->table().view()->isColumnHidden(column_index(column.key)), c.unticked.count(column.key) == 1)
                << column.key;
        }
    }
}

TEST_F(MenuTest, ClickingAColumnEntryHidesTheColumnAndSavesIt)
{
    start_with(Json::object());
    // The pointer is used again after the trigger, so toggling a column must change the existing
    // entry and not rebuild the menus.
    QAction* entry = menus().action("column:source");
    entry->trigger(); // unticks
    EXPECT_FALSE(entry->isChecked());
    EXPECT_TRUE(main_window->table().view()->isColumnHidden(column_index("source")));
    // Read directly after the trigger, without waiting: hiding a column has to save within the
    // click. One local object also makes sure that the iterators compared below belong to the same
    // list.
    const Json stored = load_settings();
    // Must stop the test when the key is absent, because a const Json object must not be indexed
    // with a missing key.
    ASSERT_TRUE(stored.contains("hidden_columns"));
    EXPECT_NE(std::find(stored["hidden_columns"].begin(), stored["hidden_columns"].end(), "source"),
              stored["hidden_columns"].end());
}

TEST_F(MenuTest, KeyBindingsAreSetOnceAndRebuiltNotDoubled)
{
    start_with(Json::object());
    auto keys = [&] {
        // A multiset keeps duplicates, so a binding that exists twice makes the comparison fail; a
        // plain set would hide it.
        std::multiset<std::string> out;
        // The portable form gives the same key names on each platform and in each interface
        // language.
        for (QShortcut* shortcut : menus().shortcuts())
            out.insert(shortcut->key().toString(QKeySequence::PortableText).toStdString());
        return out;
    };
    // Return and Enter are two different keys in Qt, the main one and the one on the number pad,
    // so each needs its own shortcut.
    const std::multiset<std::string> expected = {"F5", "Return", "Enter", "Space", "Ctrl+A", "Ctrl+Shift+A"};
    EXPECT_EQ(keys(), expected);
    // Two rebuilds in a row, so that leftovers would add up: if old shortcuts stayed, there would
    // be 18 instead of 6.
    main_window->rebuild_menus();
    main_window->rebuild_menus();
    EXPECT_EQ(keys(), expected);
    // Counts the shortcut objects in the whole window, which also finds old ones that shortcuts()
    // no longer lists. A widget in the window that gets a QShortcut of its own changes this
    // number.
    EXPECT_EQ(main_window->findChildren<QShortcut*>().size(), expected.size());
}

TEST_F(MenuTest, KeysActWhereverTheFocusIs)
{
    start_with(Json::object());
    // Qt delivers shortcuts only in the active window, so the window has to be shown and active
    // before a key is sent.
    main_window->show();
    main_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main_window.get()));

    int played = 0, paused = 0;
    // These registrations replace the real operations, so the keys only count and no audio is
    // played.
    main_window->register_operation("play_selected", [&] { ++played; });
    main_window->register_operation("pause_resume_audio", [&] { ++paused; });

    // On the table: Return plays, Space pauses, Ctrl+A selects every row.
    main_window->table().view()->setFocus();
    QTest::keyClick(main_window->table().view(), Qt::Key_Return);
    QTest::keyClick(main_window->table().view(), Qt::Key_Space);
    EXPECT_EQ(played, 1);
    EXPECT_EQ(paused, 1);
    QTest::keyClick(main_window->table().view(), Qt::Key_A, Qt::ControlModifier);
    // Three rows are the whole small catalog, unfiltered at this point.
    EXPECT_EQ(main_window->table().view()->selectionModel()->selectedRows().size(), 3);
    EXPECT_EQ(main_window->status_text(), QStringLiteral("Alle sichtbaren Zeilen markiert: 3"));

    // In the filter entry a blank is typed, Ctrl+A selects the entry's text.
    main_window->table().view()->clearSelection();
    main_window->table().filter_entry()->setFocus();
    QTest::keyClicks(main_window->table().filter_entry(), QStringLiteral("a b"));
    EXPECT_EQ(main_window->table().filter_entry()->text(), QStringLiteral("a b"));
    // Still the 1 from the table: the blank in "a b" went into the text and did not reach the
    // pause shortcut.
    EXPECT_EQ(paused, 1);
    QTest::keyClick(main_window->table().filter_entry(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(main_window->table().filter_entry()->selectedText(), QStringLiteral("a b"));
    EXPECT_TRUE(main_window->table().view()->selectionModel()->selectedRows().isEmpty());
    // Typing filtered the table on every key release; the shown table writes
    // the text to the settings once it has drawn the rows.
    EXPECT_TRUE(wait_until([] { return load_settings().value("search_filter", "") == "a b"; }, 5000))
        << load_settings().value("search_filter", "");

    // F5 reloads the catalog, from any widget.
    main_window->table().filter_entry()->clear();
    // clear() alone sends no key event, and the table filters on key release. The Backspace in the
    // empty entry supplies that release, so the filter "a b" is lifted before the rows are
    // counted.
    QTest::keyClick(main_window->table().filter_entry(), Qt::Key_Backspace);
    // The file changes behind the running window's back; the fourth record can only appear once F5
    // has read the catalog again.
    Json catalog = small_catalog();
    catalog["records"].push_back(make_record("t-4", "Late Train", "Di"));
    write_text_file(paths().catalog, dump_json(catalog));
    QTest::keyClick(main_window->table().filter_entry(), Qt::Key_F5);
    // Checked without waiting, so the reload must be finished when the key event returns. First
    // the loaded records are counted, then the rows the table shows.
    EXPECT_EQ(main_window->library().records().size(), 4u);
    EXPECT_EQ(main_window->table().view()->model()->rowCount(), 4);
}

TEST_F(MenuTest, WindowKeysActFromEveryWidgetOfTheWindow)
{
    start_with(Json::object());
    main_window->show();
    main_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main_window.get()));
    int played = 0, paused = 0, reloaded = 0;
    main_window->register_operation("play_selected", [&] { ++played; });
    main_window->register_operation("pause_resume_audio", [&] { ++paused; });
    // F5 is counted here instead of reloading, so the table and its rows stay the same through all
    // the cases.
    main_window->register_operation("load_records", [&] { ++reloaded; });

    struct Case {
        const char* name;
        QWidget* widget;
        Qt::Key key;
        int played, paused, reloaded;
    };
    // Only the filter entry keeps a key for itself: a blank is typed there.
    const Case cases[] = {
        {"table Return", main_window->table().view(), Qt::Key_Return, 1, 0, 0},
        {"table Space", main_window->table().view(), Qt::Key_Space, 0, 1, 0},
        {"table F5", main_window->table().view(), Qt::Key_F5, 0, 0, 1},
        {"entry Return", main_window->table().filter_entry(), Qt::Key_Return, 1, 0, 0},
        {"entry Space", main_window->table().filter_entry(), Qt::Key_Space, 0, 0, 0},
        {"entry F5", main_window->table().filter_entry(), Qt::Key_F5, 0, 0, 1},
        {"details Return", main_window->table().details(), Qt::Key_Return, 1, 0, 0},
        {"details Space", main_window->table().details(), Qt::Key_Space, 0, 1, 0},
        {"volume Space", main_window->playback().volume_scale(), Qt::Key_Space, 0, 1, 0},
        {"volume F5", main_window->playback().volume_scale(), Qt::Key_F5, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from zero, so the expected numbers hold for a single key press and do
        // not depend on the order of the cases.
        played = paused = reloaded = 0;
        // The focus is moved first, because the widget with the focus may claim a key before the
        // window's shortcuts get it.
        c.widget->setFocus();
        QTest::keyClick(c.widget, c.key);
        EXPECT_EQ(played, c.played);
        EXPECT_EQ(paused, c.paused);
        EXPECT_EQ(reloaded, c.reloaded);
    }
    // Of the three keys sent to the filter entry only Space leaves a character. Exactly one blank
    // shows that it was typed once and that Return and F5 added nothing.
    EXPECT_EQ(main_window->table().filter_entry()->text(), QStringLiteral(" "));
}
