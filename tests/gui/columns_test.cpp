// Column visibility, widths, fitting and column profiles, kept in the settings.

#include "frame_fixture.h"

#include "app/menu_bar.h"
#include "core/columns.h"
#include "core/paths.h"
#include "table/column_layout.h"
#include "table/track_table.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>

namespace vel::test {
namespace {

// Asks the view, not the settings or the layout's flags, so a test can compare all three. The loop
// goes by logical index, which makes the result follow the order of COLUMNS, and it relies on
// position c in COLUMNS being column c of the view.
std::vector<std::string> shown_columns(MusicLibraryApp& app)
{
    std::vector<std::string> keys;
    for (int c = 0; c < static_cast<int>(COLUMNS.size()); ++c)
        if (!app.table().view()->isColumnHidden(c)) keys.emplace_back(COLUMNS[std::size_t(c)].key);
    return keys;
}

// A null list gives an empty vector, while an entry that is not a string throws and fails the
// test.
std::vector<std::string> strings(const Json& list)
{
    std::vector<std::string> out;
    for (const Json& v : list) out.push_back(v.get<std::string>());
    return out;
}

// Reads the file anew on each call, so it shows what was really written and not what
// app.settings() holds in memory. A file that cannot be read as JSON comes back as an empty
// object.
Json settings_on_disk() { return read_json_file(paths().settings).value_or(Json::object()); }

// Looks up the object name, which does not depend on the interface language. The result is null
// when no such menu exists, so callers assert on it before use.
QMenu* find_menu(MusicLibraryApp& app, const QString& name) { return app.menuBar()->findChild<QMenu*>(name); }

class ColumnsTest : public FrameTest {};

TEST_F(ColumnsTest, HidingEveryColumnLeavesTitleAndSavesIt)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& app = start();
    // The loop asks to hide title as well. With no column left to show, the view falls back to
    // title alone.
    for (const ColumnDef& column : COLUMNS) app.columns().set_column_visible(column.key, false);
    EXPECT_EQ(shown_columns(app), (std::vector<std::string>{"title"}));
    // The flags keep what was asked for, so title's flag is false even though its column is on
    // screen.
    for (const auto& [key, flag] : app.columns().column_vars()) EXPECT_FALSE(flag) << key;
    const Json settings = settings_on_disk();
    EXPECT_EQ(strings(settings["visible_columns"]), (std::vector<std::string>{"title"}));
    // 25 columns less the title that stays on screen leave 24.
    EXPECT_EQ(settings["hidden_columns"].size(), 24u);
    EXPECT_FALSE(string_field(settings, "column_state_saved_at").empty());
    // A refresh keeps the layout.
    app.table().apply_filter();
    EXPECT_EQ(shown_columns(app), (std::vector<std::string>{"title"}));

    app.columns().show_all_columns();
    EXPECT_EQ(shown_columns(app).size(), 25u);
    EXPECT_EQ(settings_on_disk()["visible_columns"].size(), 25u);
}

TEST_F(ColumnsTest, StartUpLeavesTheSettingsFileAloneUntilColumnsChangeOrTheAppCloses)
{
    // The schema version is the one key that starting up may write by itself.
    const Json migrated_only = Json{{"ui_schema_version", 4}};
    // Both passes share one test, so each gets a folder of its own and drops its window at the
    // end.
    for (const bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "missing settings file" : "empty settings file");
        make_root(dir / (missing ? "missing" : "empty"), small_catalog());
        if (missing) fs::remove(paths().settings);
        else write_text_file(paths().settings, "");
        MusicLibraryApp& app = start_painted();
        // Three loaded rows prove that start-up got through the catalog. Without this the
        // comparison below could pass before anything had a chance to write.
        ASSERT_EQ(app.table().visible_records().size(), 3u);
        // The raw text is printed on failure because settings_on_disk() turns an unreadable file
        // into an empty object.
        EXPECT_EQ(settings_on_disk(), migrated_only) << read_text_file(paths().settings);
        // Refreshing the rows re-applies the layout without writing it.
        app.table().apply_filter();
        EXPECT_EQ(settings_on_disk(), migrated_only);

        // A change by the user is saved at once.
        app.columns().set_column_visible("keywords", false);
        Json stored = settings_on_disk();
        ASSERT_TRUE(stored.contains("hidden_columns"));
        EXPECT_EQ(strings(stored["hidden_columns"]), (std::vector<std::string>{"keywords"}));

        // Closing saves the column state, widths included.
        app.table().view()->setColumnWidth(column_index("title"), 301);
        // The width above was set on the view directly, so this call is what has to bring 301 into
        // the file.
        app.close_app();
        EXPECT_EQ(settings_on_disk()["column_widths"]["title"], 301);
        // Destroys the window before the next pass builds another. The reference app is dangling
        // from here on.
        this->main_window.reset();
    }
}

TEST_F(ColumnsTest, VisibilityAndWidthsComeBackAfterARestart)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& first = start();
    first.columns().set_column_visible("creator", false);
    first.columns().set_column_visible("video_cli", false);
    first.table().view()->setColumnWidth(column_index("title"), 333);
    // The width was set on the view and not through the layout, so the test asks for the save
    // itself.
    first.columns().save_column_state();
    const Json widths = settings_on_disk()["column_widths"];
    EXPECT_EQ(widths["title"], 333);
    // A hidden column keeps its stored width.
    EXPECT_EQ(widths["creator"], 160);
    // The first window must be gone before the second starts, and first may not be used after
    // this. No new root is made, so the second start reads the settings just saved.
    main_window.reset();
    MusicLibraryApp& again = start();
    const std::vector<std::string> shown = shown_columns(again);
    // 25 columns less creator and video_cli.
    EXPECT_EQ(shown.size(), 23u);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "creator"), 0);
    EXPECT_FALSE(again.columns().column_vars().at("creator"));
    EXPECT_EQ(again.table().view()->columnWidth(column_index("title")), 333);
    again.columns().set_column_visible("creator", true);
    // Qt reports a width of 0 for a hidden column, so 160 can only come from a width remembered
    // apart from the view.
    EXPECT_EQ(again.table().view()->columnWidth(column_index("creator")), 160);
}

TEST_F(ColumnsTest, ReleasingTheMouseOnTheTableSavesADraggedWidth)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& app = start_shown();
    // Stands in for the drag. The release below is the event expected to save it.
    app.table().view()->setColumnWidth(column_index("source"), 211);
    QHeaderView* header = app.table().view()->horizontalHeader();
    // The event goes to the viewport because a header is a scroll area and gets its mouse input
    // there.
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(5, header->height() / 2));
    // Lets work posted by the release run before the file is read.
    QApplication::processEvents();
    EXPECT_EQ(settings_on_disk()["column_widths"]["source"], 211);
}

TEST_F(ColumnsTest, BuiltInProfileShowsItsColumnsInTableOrder)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& app = start();
    app.columns().apply_column_profile("download");
    EXPECT_EQ(shown_columns(app), (std::vector<std::string>{"curation_status", "is_new", "added_at", "title", "source",
                                                            "size_mb", "local_path", "page_url", "video_cli"}));
    // The layout's own list must agree with the view in content and in order.
    EXPECT_EQ(app.columns().visible_column_keys(), shown_columns(app));
    EXPECT_EQ(string_field(settings_on_disk(), "last_column_profile"), "download");
    // A built-in profile is announced by its translated label, a user's profile by its stored
    // name.
    EXPECT_EQ(app.status_text(), app.qtext("profile_applied", {{"name", app.text("profile_download")}}));
    EXPECT_FALSE(app.columns().column_vars().at("creator"));
    EXPECT_TRUE(app.columns().column_vars().at("video_cli"));
}

TEST_F(ColumnsTest, UserProfilesSaveReplaceApplyAndIgnoreBadInput)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& app = start();
    ColumnLayout& columns = app.columns();
    columns.apply_column_profile("license");
    // Taken after a profile was applied, so a status message from a refused save would show up as
    // a difference.
    const QString before_status = app.status_text();

    // Cancel, empty and blank answers do nothing.
    dialogs->text_answers = {std::nullopt, QString(), QStringLiteral("   ")};
    // Each call takes one answer from the queue, in order: cancelled, empty, three blanks.
    for (int i = 0; i < 3; ++i) columns.save_current_column_profile();
    EXPECT_FALSE(settings_on_disk().contains("custom_column_profiles"));
    EXPECT_EQ(app.status_text(), before_status);
    // Shows that all three calls really asked, so none was refused before its prompt.
    EXPECT_EQ(dialogs->count("text"), 3);
    EXPECT_EQ(dialogs->last("text")->title, app.qtext("column_profiles"));
    EXPECT_EQ(dialogs->last("text")->text, app.qtext("profile_name_prompt"));

    // The blanks around the name are trimmed, so the stored key is "Mine".
    dialogs->text_answers = {QStringLiteral("  Mine  ")};
    columns.save_current_column_profile();
    Json custom = settings_on_disk()["custom_column_profiles"];
    ASSERT_TRUE(custom.contains("Mine"));
    EXPECT_EQ(strings(custom["Mine"]), shown_columns(app));
    EXPECT_EQ(app.status_text(), app.qtext("profile_saved", {{"name", "Mine"}}));

    // Same name again replaces without asking.
    columns.apply_column_profile("compact");
    dialogs->text_answers = {QStringLiteral("Mine")};
    columns.save_current_column_profile();
    // The size of 1 shows that the entry was replaced, and the 11 keys are those of compact
    // instead of the license columns saved before.
    custom = settings_on_disk()["custom_column_profiles"];
    EXPECT_EQ(custom.size(), 1u);
    EXPECT_EQ(strings(custom["Mine"]).size(), 11u);
    EXPECT_EQ(dialogs->count("yes_no"), 0);

    // The menu lists it after the built-in profiles.
    QMenu* profiles = find_menu(app, QStringLiteral("column_profiles"));
    ASSERT_NE(profiles, nullptr);
    QStringList labels;
    // Separators become a bar so that the joined list in the failure message shows the menu's
    // grouping.
    for (QAction* action : profiles->actions())
        labels << (action->isSeparator() ? QStringLiteral("|") : without_mnemonic(action->text()));
    EXPECT_TRUE(labels.contains(QStringLiteral("Mine"))) << labels.join(QStringLiteral(",")).toStdString();

    // Moves to the nine columns of download first, so that going back to 11 proves "Mine" was
    // applied.
    columns.apply_column_profile("download");
    columns.apply_column_profile("Mine");
    EXPECT_EQ(shown_columns(app).size(), 11u);
    EXPECT_EQ(app.status_text(), app.qtext("profile_applied", {{"name", "Mine"}}));

    // Unknown keys only, an empty list and an unknown name change nothing.
    app.settings()["custom_column_profiles"]["Junk"] = Json::array({"nope", "nada"});
    // These entries go straight into the settings in memory, which is where applying a profile
    // looks them up.
    app.settings()["custom_column_profiles"]["Empty"] = Json::array();
    // 11 is the count left by "Mine", so an unchanged count means the layout was not touched.
    for (const char* name : {"Junk", "Empty", "NoSuchProfile"}) {
        columns.apply_column_profile(name);
        EXPECT_EQ(shown_columns(app).size(), 11u) << name;
    }
    // A user profile named like a built-in one is shadowed.
    app.settings()["custom_column_profiles"]["download"] = Json::array({"title"});
    columns.apply_column_profile("download");
    // Nine columns are the built-in download profile; the user's entry of that name would have
    // left one.
    EXPECT_EQ(shown_columns(app).size(), 9u);
}

TEST_F(ColumnsTest, FittingClampsBetween56And640)
{
    Json catalog = small_catalog();
    // 400 wide letters measure far beyond the upper bound of 640.
    catalog["records"][0]["keywords"] = Json::array({std::string(400, 'W')});
    catalog["records"][0]["music_direction"] = "";
    make_root(dir / "root", catalog);
    MusicLibraryApp& app = start();
    app.columns().autofit_columns({"keywords"});
    EXPECT_EQ(app.table().view()->columnWidth(column_index("keywords")), 640);
    EXPECT_EQ(app.status_text(), app.qtext("columns_fitted", {{"count", 1}}));
    // The heading "MB" over empty cells measures under 56.
    app.columns().autofit_columns({"size_mb"});
    EXPECT_EQ(app.table().view()->columnWidth(column_index("size_mb")), 56);
    // Fitting saves the new width itself, with no separate save call.
    EXPECT_EQ(settings_on_disk()["column_widths"]["size_mb"], 56);
    app.columns().autofit_columns({"is_new", "keywords"});
    EXPECT_GE(app.table().view()->columnWidth(column_index("is_new")), 56);
    EXPECT_LT(app.table().view()->columnWidth(column_index("is_new")), 640);
    EXPECT_EQ(settings_on_disk()["column_widths"]["keywords"], 640);
    // The count is that of the columns asked for: keywords is included although it already stood
    // at 640.
    EXPECT_EQ(app.status_text(), app.qtext("columns_fitted", {{"count", 2}}));
    const QString status = app.status_text();
    // An empty list must not replace the status with a message about 0 columns.
    app.columns().autofit_columns({});
    EXPECT_EQ(app.status_text(), status);
}

TEST_F(ColumnsTest, HeaderMenuOffersFittingOneOrAllColumns)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& app = start_shown();
    QHeaderView* header = app.table().view()->horizontalHeader();
    const int section = column_index("creator");
    // Ten pixels in from the section's left edge, to stay clear of the strip where Qt starts a
    // resize.
    const QPoint pos(header->sectionViewportPosition(section) + 10, header->height() / 2);
    // The menu opens on the press, so no release is sent.
    QTest::mousePress(header->viewport(), Qt::RightButton, {}, pos);
    QApplication::processEvents();
    QMenu* menu = app.table().view()->findChild<QMenu*>(QStringLiteral("column_header_menu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), app.qtext("fit_column"));
    EXPECT_EQ(menu->actions()[1]->text(), app.qtext("fit_visible_columns"));
    // Triggering the action spares a click at a computed place in the menu. No column is hidden
    // here, so all 25 are fitted.
    menu->actions()[1]->trigger();
    EXPECT_EQ(app.status_text(), app.qtext("columns_fitted", {{"count", 25}}));
    menu->close();
}

} // namespace
} // namespace vel::test

namespace vel::test {
namespace {

TEST_F(ColumnsTest, UntickingEveryColumnEntryLeavesTitleWhileTheMenuShowsNoneTicked)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& app = start();
    QMenu* columns = find_menu(app, QStringLiteral("columns"));
    ASSERT_NE(columns, nullptr);
    std::vector<QAction*> entries;
    // Leaves out separators and plain commands in the same menu.
    for (QAction* action : columns->actions())
        if (action->isCheckable()) entries.push_back(action);
    // With one entry for each column, an entry's position can serve as its column index further
    // down.
    ASSERT_EQ(entries.size(), COLUMNS.size());
    for (QAction* entry : entries) {
        ASSERT_TRUE(entry->isChecked());
        // trigger() toggles the tick as a click would, hence the check that each entry starts
        // ticked.
        entry->trigger();
    }
    EXPECT_EQ(shown_columns(app), (std::vector<std::string>{"title"}));
    // The menu is never opened here, so the signal is sent by hand to have the ticks brought up to
    // date.
    emit columns->aboutToShow();
    for (QAction* entry : entries) EXPECT_FALSE(entry->isChecked()) << entry->text().toStdString();
    const Json stored = settings_on_disk();
    EXPECT_EQ(strings(stored["visible_columns"]), (std::vector<std::string>{"title"}));
    EXPECT_EQ(stored["hidden_columns"].size(), COLUMNS.size() - 1);

    // Ticking one column again shows that column alone.
    entries[std::size_t(column_index("creator"))]->trigger();
    // Title was shown only because no flag was set. Once creator's flag is set the fallback ends
    // and title disappears.
    EXPECT_EQ(shown_columns(app), (std::vector<std::string>{"creator"}));
    EXPECT_EQ(strings(settings_on_disk()["visible_columns"]), (std::vector<std::string>{"creator"}));
}

} // namespace
} // namespace vel::test
