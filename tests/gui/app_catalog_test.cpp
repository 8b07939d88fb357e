// Loading the catalog into the window and changing fields of stored records.

#include "frame_fixture.h"

#include "core/catalog_recovery.h"
#include "core/curation_store.h"
#include "core/record.h"
#include "table/track_table.h"

#include <QTableView>

#include <algorithm>

using namespace vel;
using namespace vel::test;

namespace {

// Reads the file anew on every call, so it shows what is stored and not what the window holds. The
// catalog has to exist and be valid, since the result is used unchecked.
Json read_catalog() { return *read_json_file(paths().catalog); }

// Builds an entry in the form the curation store keeps under each alias. Just the status matters
// to these tests.
Json store_entry(const std::string& status)
{
    return Json{{"status", status}, {"title", ""}, {"creator", ""}, {"updated", "2024-01-01 00:00:00"}};
}

// The mark the stored catalog record with this track_id carries ("" when none).
std::string stored_mark(const std::string& id)
{
    const Json catalog = read_catalog();
    for (const Json& record : catalog["records"])
        if (string_field(record, "track_id") == id) return string_field(record, "curation_status");
    // Differs from the empty text, so a check for "no mark" fails if the record itself is gone.
    return "<missing>";
}

} // namespace

TEST_F(FrameTest, CatalogWithoutRecordsLoadsAsAnEmptyTable)
{
    // The catalog has no records key at all. That counts as an empty list, not as an error to
    // report.
    make_root(dir / "root", Json{{"tracks", 0}, {"generator", "x"}});
    MusicLibraryApp& w = start();
    EXPECT_EQ(dialogs->calls.size(), 0u) << dialogs->transcript();
    EXPECT_TRUE(w.library().records().empty());
    EXPECT_EQ(w.status_text(), QStringLiteral("0 von 0 Titeln sichtbar"));
}

TEST_F(FrameTest, ReloadAfterTheCatalogWasDeletedKeepsTheTable)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& w = start();
    fs::remove(paths().catalog);
    w.run_operation("load_records");
    // The failed load reports once and stops before it replaces anything, so the three records
    // from the start stay in the library and the table.
    ASSERT_EQ(dialogs->count("error"), 1);
    EXPECT_TRUE(dialogs->last("error")->text.startsWith(QStringLiteral("JSON nicht gefunden:\n")));
    EXPECT_EQ(w.library().records().size(), 3u);
    EXPECT_EQ(w.table().view()->model()->rowCount(), 3);
}

TEST_F(FrameTest, LoadingReplacesTheRecordsAndSetsRuntimeFields)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& w = start();
    // Holding the old record keeps its memory in use, so a new record cannot get the same address
    // and the pointer comparison below is reliable.
    const RecordPtr before = w.library().records().at(0);
    w.load_records();
    ASSERT_EQ(w.library().records().size(), 3u);
    EXPECT_NE(w.library().records().at(0).get(), before.get()); // a new set of objects
    EXPECT_EQ(string_field(*w.library().records().at(0), "title"), "Morning Rain");
    // Derived in memory, never stored.
    EXPECT_TRUE(w.library().records().at(0)->contains("license_risk"));
    EXPECT_FALSE(read_catalog()["records"][0].contains("license_risk"));
    EXPECT_EQ(w.library().search_index().identity_count(), 3u);
    EXPECT_EQ(w.library().record_by_identity("t-2"), w.library().records().at(1));
    EXPECT_EQ(w.library().record_by_identity("nope"), nullptr);
}

TEST_F(FrameTest, LoadedRecordsAreFoundByEveryAliasTheyHave)
{
    Json catalog = small_catalog();
    // Same title and creator as t-1: the two share that alias, not their ids.
    catalog["records"].push_back(make_record("t-4", "Morning Rain", "Ada"));
    make_root(dir / "root", catalog);
    MusicLibraryApp& w = start();
    const Library& library = w.library();
    ASSERT_EQ(library.records().size(), 4u);
    std::string shared;
    // A search from position 0 backwards is a prefix test: it is true only if the alias begins
    // with this text.
    for (const std::string& alias : record_identity_aliases(*library.records()[0]))
        if (alias.rfind("title_creator:", 0) == 0) shared = alias;
    ASSERT_FALSE(shared.empty());

    // The positions come back ascending and without duplicates, whatever the order of the keys. In
    // the third case t-2 gives 1 twice and the shared alias gives 0 and 3, so the result is 0, 1,
    // 3. Keys have to match whole: a beginning such as "t-" finds nothing.
    const std::vector<std::pair<std::vector<std::string>, std::vector<int>>> cases = {
        {{"t-4", "t-1"}, {0, 3}},
        {{shared}, {0, 3}},
        {{"t-2", "t-2", shared}, {0, 1, 3}},
        {{"t-"}, {}},
        {{""}, {}},
        {{shared.substr(0, shared.size() - 1)}, {}},
        {{}, {}},
    };
    for (const auto& [keys, positions] : cases)
        EXPECT_EQ(library.positions_of_aliases(keys), positions) << (keys.empty() ? "" : keys.front());

    // A load starts the index over.
    Json fewer = Json::object();
    fewer["records"] = Json::array({make_record("t-4", "Morning Rain", "Ada")});
    write_text_file(paths().catalog, dump_json(fewer));
    w.load_records();
    // The reference taken before the load still serves, as the library object stays and only its
    // content changes. The record that was at position 3 is now at 0.
    EXPECT_EQ(library.positions_of_aliases({"t-4", shared}), std::vector<int>{0});
    EXPECT_TRUE(library.positions_of_aliases({"t-1"}).empty());
}

TEST_F(FrameTest, TheRecoveryCheckAfterALoadReadsTheCatalogOnlyOnceItChanged)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& w = start();
    RecoveryIndex& index = working_folder_recovery_index();
    // The count is taken after the start, so parses made while loading do not matter and only the
    // difference is checked.
    const int before = index.parses();
    const RecoveryScan first = scan_catalog_recovery(index);
    EXPECT_FALSE(first.catalog_unreadable) << first.error;
    EXPECT_EQ(first.catalog_records, 3u);
    EXPECT_EQ(index.parses(), before) << "the load's entry is used";

    Json catalog = read_catalog();
    catalog["records"].push_back(make_record("t-4", "New", "Di"));
    write_text_file(paths().catalog, dump_json(catalog));
    EXPECT_EQ(scan_catalog_recovery(index).catalog_records, 4u);
    // The rewritten file costs exactly one more parse. The load and the scan after it then find
    // that entry up to date and add none.
    EXPECT_EQ(index.parses(), before + 1);
    w.load_records();
    EXPECT_EQ(scan_catalog_recovery(index).catalog_records, 4u);
    EXPECT_EQ(index.parses(), before + 1);
}

TEST_F(FrameTest, UpdatingFieldsChangesEveryStoredRecordOfTheSameTrack)
{
    Json catalog = small_catalog();
    // Same title and creator in another letter case: the same track.
    Json twin = make_record("t-9", "MORNING RAIN", "ada");
    catalog["records"].push_back(twin);
    catalog["top_level_extra"] = "kept";
    make_root(dir / "root", catalog);
    MusicLibraryApp& w = start();
    ASSERT_EQ(w.library().records().size(), 4u);

    // Only the first record is handed over. The twin at position 3 is found through the title and
    // creator alias, which ignores letter case, so two records change.
    const int changed = w.library().update_json_records_fields({w.library().records().at(0)}, Json{{"is_new", false}, {"seen_at", "x"}},
                                                     "new_tracks_wizard");
    EXPECT_EQ(changed, 2);
    // In memory at once, in the file once the writer is through.
    EXPECT_EQ(string_field(*w.library().records().at(3), "seen_at"), "x");
    // The file is written in the background, so reading it before this wait could still show the
    // old content.
    ASSERT_TRUE(w.library().writer().flush(10000));
    const Json stored = read_catalog();
    EXPECT_EQ(stored["records"][0]["seen_at"], "x");
    EXPECT_EQ(stored["records"][3]["seen_at"], "x");
    // The second record shares no alias with the given one and has to stay as it was.
    EXPECT_FALSE(stored["records"][1].contains("seen_at"));
    EXPECT_EQ(stored["last_gui_edit_reason"], "new_tracks_wizard");
    EXPECT_TRUE(stored.contains("last_gui_edit"));
    EXPECT_EQ(stored["tracks"], 4); // the fixture said 3 beside four records
    // Runtime fields of the loaded records never reach the file.
    EXPECT_FALSE(stored["records"][0].contains("license_risk"));
    EXPECT_EQ(stored["top_level_extra"], "kept");
    // Reloaded, and the rebuild of the outputs was asked for.
    EXPECT_EQ(string_field(*w.library().records().at(3), "seen_at"), "x");
    ASSERT_EQ(w.ctx().builder_requests().size(), 1u);
    EXPECT_EQ(w.ctx().builder_requests()[0], (std::vector<std::string>{"--reuse-json", "--verbose"}));

    // Without rebuild, without records, or without a match nothing more is asked.
    EXPECT_EQ(w.library().update_json_records_fields({w.library().records().at(1)}, Json{{"seen_at", "y"}}, "r", false), 1);
    // Lets the write of this update finish before the next calls.
    ASSERT_TRUE(w.library().writer().flush(10000));
    EXPECT_EQ(w.library().update_json_records_fields({}, Json{{"seen_at", "z"}}, "r"), 0);
    // This record was never in the catalog, and neither its id nor its title and creator match a
    // stored one, so the update finds nothing to change.
    auto stranger = std::make_shared<Json>(make_record("zz", "Unknown", "Nobody"));
    EXPECT_EQ(w.library().update_json_records_fields({stranger}, Json{{"seen_at", "z"}}, "r"), 0);
    // Still the one request from the first update: the later calls either switched the rebuild off
    // or changed nothing.
    EXPECT_EQ(w.ctx().builder_requests().size(), 1u);
}

TEST_F(FrameTest, UpdatingFieldsWithoutCatalogChangesNothing)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& w = start();
    fs::remove(paths().catalog);
    // The record is still in memory, but without a catalog file there is nothing to update. The
    // result is 0, and no new file may be written from the loaded records.
    EXPECT_EQ(w.library().update_json_records_fields({w.library().records().at(0)}, Json{{"seen_at", "x"}}, "r"), 0);
    EXPECT_FALSE(fs::exists(paths().catalog));
    EXPECT_EQ(dialogs->calls.size(), 0u);
}

TEST_F(FrameTest, LoadingMergesCatalogMarksAndStoreMarks)
{
    Json catalog = small_catalog();
    // The blanks around the mark have to be trimmed, because the store is expected to hold plain
    // "reject" afterwards.
    catalog["records"][0]["curation_status"] = " reject "; // the catalog's mark wins
    catalog["records"][2]["curation_status"] = "favorite";
    make_root(dir / "root", catalog);
    Json tracks = Json::object();
    // The store says the opposite of the catalog under every alias of this record, so an alias
    // that was not corrected would show up below.
    for (const std::string& alias : record_identity_aliases(catalog["records"][0])) tracks[alias] = store_entry("favorite");
    // Only the title/creator alias of t-2 is in the store (its track_id changed since).
    const std::vector<std::string> t2 = record_identity_aliases(catalog["records"][1]);
    const auto title_alias = std::find_if(t2.begin(), t2.end(), [](const std::string& a) { return a.rfind("title_creator:", 0) == 0; });
    ASSERT_NE(title_alias, t2.end());
    tracks[*title_alias] = store_entry("favorite");
    // Belongs to no loaded record. Merging must leave it alone and not clear it out as unused.
    tracks["unrelated"] = store_entry("reject");
    write_text_file(paths().curation, dump_json(Json{{"version", 1}, {"updated", "x"}, {"tracks", tracks}, {"extra", 7}}));

    MusicLibraryApp& w = start();
    // Loading writes the merged marks back to the store. The entries of t-1 change from favourite
    // to reject, and t-3, which had none, gets one for each alias.
    const Json store = *read_json_file(paths().curation);
    for (const std::string& alias : record_identity_aliases(*w.library().record_by_identity("t-1")))
        EXPECT_EQ(string_field(store["tracks"][alias], "status"), "reject") << alias;
    for (const std::string& alias : record_identity_aliases(*w.library().record_by_identity("t-3")))
        EXPECT_EQ(string_field(store["tracks"][alias], "status"), "favorite") << alias;
    EXPECT_EQ(string_field(store["tracks"]["unrelated"], "status"), "reject");
    EXPECT_EQ(store["extra"], 7); // other keys stay as read
    // The store's mark fills the loaded record; the file is not touched.
    EXPECT_EQ(string_field(*w.library().record_by_identity("t-2"), "curation_status"), "favorite");
    EXPECT_EQ(stored_mark("t-2"), "");
    // The filled-in mark also has to reach the table, where the first column of that record's row
    // shows a star.
    EXPECT_EQ(w.table().view()->model()->data(w.table().view()->model()->index(w.table().visible_index_for_record(w.library().record_by_identity("t-2")), 0))
                  .toString(),
              QStringLiteral("★"));

    // Marks another part of the program wrote into the store show after the next load.
    Json later = *read_json_file(paths().curation);
    // Every alias is rewritten, so no older favourite entry for this record is left to contradict
    // the new mark.
    for (const std::string& alias : record_identity_aliases(*w.library().record_by_identity("t-2"))) later["tracks"][alias] = store_entry("reject");
    write_text_file(paths().curation, dump_json(later));
    w.load_records();
    EXPECT_EQ(curation_status(w.library().curation(), *w.library().record_by_identity("t-2")), "reject");
}

TEST_F(FrameTest, ADamagedCurationFileStartsAnEmptyStore)
{
    Json catalog = small_catalog();
    make_root(dir / "root", catalog);
    // Three kinds of damage: text that is no JSON, valid JSON that is not an object, and an object
    // whose tracks are a list. Each has to give the same empty store without stopping the catalog
    // from loading.
    for (const char* text : {"{not json", "[1, 2]", "{\"tracks\": [1]}"}) {
        write_text_file(paths().curation, text);
        // Every round needs a fresh start to read the damaged file, so the window of the round
        // before is released first.
        main_window.reset();
        MusicLibraryApp& w = start();
        ASSERT_EQ(w.library().records().size(), 3u) << text;
        EXPECT_TRUE(w.library().curation().is_object()) << text;
        EXPECT_EQ(w.library().curation().value("version", 0), 1) << text;
        EXPECT_TRUE(w.library().curation()["tracks"].is_object()) << text;
        EXPECT_TRUE(w.library().curation()["tracks"].empty()) << text;
        // With no entry in the store and no mark in the catalog, a record counts as neutral.
        for (const RecordPtr& record : w.library().records()) EXPECT_EQ(curation_status(w.library().curation(), *record), "neutral") << text;
    }
}
