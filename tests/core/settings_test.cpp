/*
 * Checks how settings are loaded, migrated to schema 4, written and read with fallbacks. Loading
 * turns unusable content into an empty object, and migrate_settings then changes that object in
 * place and saves it unless its schema is already 4 or newer. The fixture points the shared
 * paths() at a fresh folder before each test, so loading, migrating and saving meet in the same
 * settings file. Write errors reach callers of the save functions, but migration swallows them and
 * keeps its result in memory. The reader tests at the end need no file.
 */
#include "core/settings.h"

#include "core/columns.h"
#include "core/paths.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

using test::read_text_file;
using test::TempDir;
using test::write_text_file;

// Walks COLUMNS, so the result is in column order whatever the order of the shown list. The
// migration test compares whole lists, which makes that order part of the expected hidden_columns.
std::vector<std::string> all_columns_except(const std::vector<std::string>& shown)
{
    std::vector<std::string> rest;
    for (const ColumnDef& c : COLUMNS)
        if (std::find(shown.begin(), shown.end(), c.key) == shown.end()) rest.emplace_back(c.key);
    return rest;
}

std::vector<std::string> as_list(const Json& value) { return value.get<std::vector<std::string>>(); }

// The working folder is made in SetUp, before each test body, because the tests ask paths() for
// the settings file straight away.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { root = test::make_working_folder(dir / "root"); }
    TempDir dir;
    fs::path root;
};

TEST_F(SettingsTest, BadFilesGiveEmptySettings)
{
    const std::pair<const char*, std::string> files[] = {
        {"empty", ""},
        {"blank", "  \n"},
        {"not utf-8", "{\"language\": \"\xFF\xFE\"}"},
        {"latin-1 bytes", "\xFF\xFE{\x00}"},
        {"invalid json", "{\"language\": "},
        {"list", "[1, 2, 3]"},
        {"number", "5"},
        {"string", "\"de\""},
        {"null", "null"},
    };
    for (const auto& [name, content] : files) {
        // Every round overwrites the content of the one before, so no case depends on an earlier
        // one.
        write_text_file(paths().settings, content);
        const Json settings = load_settings();
        EXPECT_TRUE(settings.is_object()) << name;
        EXPECT_TRUE(settings.empty()) << name;
    }
    fs::remove(paths().settings);
    EXPECT_EQ(load_settings(), Json::object());
    // The path exists but cannot be read as a file; loading must still give an empty object and
    // not throw.
    fs::create_directories(paths().settings); // a folder in the file's place
    EXPECT_EQ(load_settings(), Json::object());
}

TEST_F(SettingsTest, LoadKeepsKeysInFileOrder)
{
    // The keys are deliberately not in alphabetical order, so a container that sorts them would
    // fail here.
    write_text_file(paths().settings, R"({"zeta": 1, "language": "de", "alpha": {"x": "ä"}})");
    const Json settings = load_settings();
    EXPECT_EQ(settings.dump(), R"({"zeta":1,"language":"de","alpha":{"x":"ä"}})");
}

TEST_F(SettingsTest, AtomicWriteFormatsAndReplaces)
{
    // Neither "deep" nor "er" exists yet, so the write has to make the parent folders itself.
    const fs::path target = dir / "deep" / "er" / "file.json";
    Json payload = {{"b", "Größe"}, {"a", 1}};
    write_json_atomic(target, payload);
    EXPECT_EQ(read_text_file(target), "{\n  \"b\": \"Größe\",\n  \"a\": 1\n}");
    // The second write replaces the whole document; "b" and "a" must be gone, not merged.
    write_json_atomic(target, Json{{"new", true}});
    EXPECT_EQ(read_text_file(target), "{\n  \"new\": true\n}");
    fs::path temp = target;
    // += appends to the file name itself, giving file.json.tmp beside the target, whereas / would
    // name a child of it.
    temp += ".tmp";
    EXPECT_FALSE(fs::exists(temp));
}

TEST_F(SettingsTest, AtomicWriteErrorsGoToTheCaller)
{
    // A plain file stands where the parent folder would have to be, so the folder cannot be made.
    write_text_file(dir / "plain_file", "x");
    EXPECT_THROW(write_json_atomic(dir / "plain_file" / "child.json", Json::object()), std::runtime_error);
    fs::create_directories(dir / "a_folder");
    EXPECT_THROW(write_json_atomic(dir / "a_folder", Json::object()), std::runtime_error);
    // The failed replacement must leave the folder that was in the way.
    EXPECT_TRUE(fs::is_directory(dir / "a_folder"));
}

// One migration input with its expected lists. The hidden member is compared only when visible is
// empty; otherwise the expected hidden list is worked out from visible.
struct MigrationCase {
    const char* name;
    Json before;
    std::vector<std::string> visible; // empty: visible_columns absent afterwards
    std::vector<std::string> hidden;
};

TEST_F(SettingsTest, MigrationOfColumnLists)
{
    const std::vector<std::string> twelve = {"curation_status", "title", "creator", "music_direction",
        "quality_signal", "quality_score", "duration", "source", "keywords", "playback_fit_reason",
        "repeatability_score", "spectral_flatness"};
    std::vector<std::string> twelve_after = twelve;
    twelve_after.insert(twelve_after.begin() + 11, "license_risk"); // its column index
    // The order of the two inserts matters. license_risk goes in at 11 first and is pushed to 12
    // by added_at at 2; the other way round it would land before repeatability_score.
    twelve_after.insert(twelve_after.begin() + 2, "added_at");
    // A new column goes right behind its anchor, license_risk behind license and added_at behind
    // is_new. Without the anchor it goes to its column index, cut to the list's length: with only
    // "title", license_risk lands at 1 and added_at then at 2. In a list of hidden columns alone
    // both are taken out, so the new columns show.
    const MigrationCase cases[] = {
        {"schema 3, anchors is_new only",
         {{"ui_schema_version", 3}, {"visible_columns", {"title", "is_new"}}},
         {"title", "is_new", "added_at", "license_risk"}, {}},
        {"no schema, title only",
         {{"visible_columns", {"title"}}},
         {"title", "license_risk", "added_at"}, {}},
        {"both anchors present",
         {{"visible_columns", {"title", "license", "is_new"}}},
         {"title", "license", "license_risk", "is_new", "added_at"}, {}},
        {"unknown and non-text entries dropped",
         {{"ui_schema_version", "2"}, {"visible_columns", {"title", 5, "bogus", "license_risk", nullptr}}},
         {"title", "license_risk", "added_at"}, {}},
        {"inserted at the column index when anchors are missing",
         {{"ui_schema_version", nullptr}, {"visible_columns", twelve}}, twelve_after, {}},
        {"schema far out of range counts as 0",
         {{"ui_schema_version", 1.5e300}, {"visible_columns", {"title"}}},
         {"title", "license_risk", "added_at"}, {}},
        {"schema beyond a whole number counts as 0",
         {{"ui_schema_version", -9.3e18}, {"visible_columns", {"title"}}},
         {"title", "license_risk", "added_at"}, {}},
        {"schema text out of range counts as 0",
         {{"ui_schema_version", "1.5e+300"}, {"visible_columns", {"title"}}},
         {"title", "license_risk", "added_at"}, {}},
        {"hidden list only",
         {{"ui_schema_version", 1}, {"hidden_columns", {"added_at", "keywords", "unknown_key"}}},
         {}, {"keywords"}},
        {"hidden list reordered and deduplicated",
         {{"hidden_columns", {"video_cli", "license_risk", "title", "video_cli"}}},
         {}, {"title", "video_cli"}},
    };
    for (const auto& c : cases) {
        Json settings = c.before;
        migrate_settings(settings);
        EXPECT_EQ(settings["ui_schema_version"], 4) << c.name;
        if (!c.visible.empty()) {
            EXPECT_EQ(as_list(settings["visible_columns"]), c.visible) << c.name;
            EXPECT_EQ(as_list(settings["hidden_columns"]), all_columns_except(c.visible)) << c.name;
        } else {
            // Asked through contains because operator[] on a non-const object would create the key
            // it looks for.
            EXPECT_FALSE(settings.contains("visible_columns")) << c.name;
            EXPECT_EQ(as_list(settings["hidden_columns"]), c.hidden) << c.name;
        }
        // The migrated object is what the file now holds.
        EXPECT_EQ(load_settings(), settings) << c.name;
    }
}

TEST_F(SettingsTest, MigrationKeepsUnknownKeysAndTheirOrder)
{
    Json settings = {{"zeta", "keep"}, {"visible_columns", {"title"}}, {"alpha", {{"x", 1}}}};
    migrate_settings(settings);
    std::vector<std::string> keys;
    for (const auto& item : settings.items()) keys.push_back(item.key());
    // Existing keys hold their places, visible_columns included even though its value is
    // rewritten; new keys go to the end, the schema number last.
    EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "visible_columns", "alpha", "hidden_columns", "ui_schema_version"}));
    EXPECT_EQ(settings["alpha"]["x"], 1);
}

TEST_F(SettingsTest, CurrentSchemaIsReturnedUntouchedAndNotWritten)
{
    // The unknown column would be dropped by a migration, and the compact text would be
    // reformatted by a save, so either one would show below.
    const std::string stored = "{\"ui_schema_version\": 4, \"visible_columns\": [\"bogus\"]}";
    write_text_file(paths().settings, stored);
    const auto before = fs::last_write_time(paths().settings);
    Json settings = load_settings();
    const Json copy = settings;
    migrate_settings(settings);
    EXPECT_EQ(settings, copy);
    EXPECT_EQ(read_text_file(paths().settings), stored);
    EXPECT_EQ(fs::last_write_time(paths().settings), before);

    // With the file gone, any save for the newer schema 7 would bring it back.
    fs::remove(paths().settings);
    Json newer = {{"ui_schema_version", 7}};
    migrate_settings(newer);
    EXPECT_FALSE(fs::exists(paths().settings));
}

TEST_F(SettingsTest, EmptyOrMissingFileMigratesToSchemaOnly)
{
    // The round without a file runs first, as its migration creates one; the second round then
    // empties that file. No column lists may be invented in either.
    for (const bool exists : {false, true}) {
        if (exists) write_text_file(paths().settings, "");
        else fs::remove(paths().settings);
        Json settings = load_settings();
        migrate_settings(settings);
        EXPECT_EQ(settings, Json({{"ui_schema_version", 4}}));
        EXPECT_EQ(read_text_file(paths().settings), "{\n  \"ui_schema_version\": 4\n}");
    }
}

TEST_F(SettingsTest, MigrationIgnoresAFailedSave)
{
    // The cache folder is a plain file here, so nothing can be written.
    const fs::path broken = dir / "broken";
    write_text_file(broken / "assets" / "music_cache", "not a folder");
    // Moves the shared paths away from the fixture's folder, so both the migration and the save
    // below aim at the blocked place.
    configure_paths(broken);
    Json settings = {{"visible_columns", {"title"}}};
    EXPECT_NO_THROW(migrate_settings(settings));
    EXPECT_EQ(settings["ui_schema_version"], 4);
    // The same save called directly does throw, which shows that the migration above met a real
    // failure and swallowed it.
    EXPECT_THROW(save_settings(settings), std::runtime_error);
}

TEST(SettingsReaders, MissingRulesPerType)
{
    const Json s = {{"empty", ""}, {"null", nullptr}, {"obj", Json::object()}, {"text", "de"}, {"num", 5},
                    {"float", 80.9}, {"numtext", "25"}, {"bad", "x"}, {"yes", true}, {"no", false},
                    {"zero", 0}, {"word", "False"}, {"list", Json::array()}};
    // Empty text, null, an object and a missing key all count as not set, while a number is turned
    // into its text.
    EXPECT_EQ(setting_text(s, "empty", "fb"), "fb");
    EXPECT_EQ(setting_text(s, "null", "fb"), "fb");
    EXPECT_EQ(setting_text(s, "obj", "fb"), "fb");
    EXPECT_EQ(setting_text(s, "missing", "fb"), "fb");
    EXPECT_EQ(setting_text(s, "text", "fb"), "de");
    EXPECT_EQ(setting_text(s, "num", "fb"), "5");
    EXPECT_EQ(setting_text(Json::array(), "text", "fb"), "fb");

    EXPECT_EQ(setting_number(s, "float", 1), 80.9);
    EXPECT_EQ(setting_number(s, "numtext", 1), 25);
    EXPECT_EQ(setting_number(s, "bad", 1), 1);
    EXPECT_EQ(setting_number(s, "null", 1), 1);
    EXPECT_EQ(setting_number(s, "yes", 1), 1);
    EXPECT_EQ(setting_number(s, "list", 1), 1);

    EXPECT_EQ(setting_int(s, "num", 80), 5);
    // The fraction is cut off, not rounded: 80.9 gives 80.
    EXPECT_EQ(setting_int(s, "float", 1), 80);
    EXPECT_EQ(setting_int(s, "numtext", 1), 25);
    EXPECT_EQ(setting_int(s, "bad", 80), 80);
    EXPECT_EQ(setting_int(s, "missing", 80), 80);

    // The first four checks pass the opposite of the expected value as fallback, so they can only
    // succeed by reading the setting. The text "False" counts as false although it is not empty.
    EXPECT_TRUE(setting_bool(s, "yes", false));
    EXPECT_FALSE(setting_bool(s, "no", true));
    EXPECT_FALSE(setting_bool(s, "zero", true));
    EXPECT_FALSE(setting_bool(s, "word", true));
    EXPECT_TRUE(setting_bool(s, "missing", true));
    EXPECT_TRUE(setting_bool(s, "null", true));
}

} // namespace
} // namespace vel
