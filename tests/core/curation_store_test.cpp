/*
 * Checks how favorite and reject marks travel between a JSON store, the records in memory and the
 * catalog file. A mark is filed in the store under each identity alias of its record, so it
 * survives a changed track id and reaches records that share an alias. Marking changes the store
 * and the record in memory; saving the store and mirroring into the catalog are separate calls
 * that come afterwards. Merging works the other way: marks found in the records go into the store
 * first, and the store then fills the records that have none.
 */
#include "core/curation_store.h"
#include "core/derived.h"
#include "core/paths.h"
#include "core/record.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

using test::read_text_file;
using test::TempDir;
using test::write_text_file;

RecordPtr rec(Json value) { return std::make_shared<Json>(std::move(value)); }

// Builds a store in the shape that loading produces, with a fixed timestamp. The entries are
// inserted unchecked, so tests can also plant malformed ones.
Json store_with(std::initializer_list<std::pair<std::string, Json>> entries)
{
    Json store = {{"version", 1}, {"updated", "2026-01-01 00:00:00"}, {"tracks", Json::object()}};
    for (const auto& [alias, entry] : entries) store["tracks"][alias] = entry;
    return store;
}

// Clicking through runs neutral, favorite, reject and back to neutral. An unknown mark behaves
// like neutral in both functions, so it shows the empty circle and moves on to favorite.
TEST(CurationMarks, SymbolsAndCycle)
{
    EXPECT_STREQ(curation_symbol("favorite"), "★");
    EXPECT_STREQ(curation_symbol("reject"), "✕");
    EXPECT_STREQ(curation_symbol("neutral"), "○");
    EXPECT_STREQ(curation_symbol("junk"), "○");
    EXPECT_EQ(next_curation_mark("neutral"), "favorite");
    EXPECT_EQ(next_curation_mark("favorite"), "reject");
    EXPECT_EQ(next_curation_mark("reject"), "neutral");
    EXPECT_EQ(next_curation_mark("junk"), "favorite");
}

TEST(CurationLoad, DamagedFilesStartAnEmptyStoreThatTheNextSaveOverwrites)
{
    // The cases fail at different stages: no content, a byte that cannot occur in UTF-8, JSON that
    // breaks off, and valid JSON whose top level is not an object. Each must end in the same fresh
    // store and not in an exception.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"not utf-8", "{\"tracks\": {\"a\": {\"status\": \"\xff\"}}}"},
        {"invalid json", "{\"tracks\": "},
        {"a list", "[1, 2]"},
        {"a number", "42"},
    };
    for (const auto& [name, bytes] : cases) {
        TempDir dir;
        const fs::path file = dir / "music_library_curation.json";
        write_text_file(file, bytes);
        Json store = load_curation_data(file);
        EXPECT_EQ(store["version"], 1) << name;
        EXPECT_EQ(store["tracks"], Json::object()) << name;
        // Nineteen characters is the length of a timestamp such as "2026-01-01 00:00:00"; the
        // value itself depends on the clock and is not compared.
        EXPECT_EQ(store["updated"].get<std::string>().size(), 19u) << name;

        // With nothing but a track id, the id itself serves as the key, which is why the saved
        // entry is found under "t".
        Json record = {{"track_id", "t"}};
        set_record_mark(store, record, "favorite");
        save_curation_data(store, file);
        const Json saved = Json::parse(read_text_file(file));
        EXPECT_EQ(saved["tracks"]["t"]["status"], "favorite") << name;
        // No temporary file may stay behind next to the store after a successful save.
        EXPECT_FALSE(fs::exists(dir / "music_library_curation.json.tmp")) << name;
    }
    TempDir dir;
    const Json missing = load_curation_data(dir / "none.json");
    EXPECT_EQ(missing["tracks"], Json::object());
    // Loading only reads: a missing file gives an empty store in memory and is not created on
    // disk.
    EXPECT_FALSE(fs::exists(dir / "none.json"));
}

TEST(CurationLoad, RepairsTheShapeAndKeepsOtherKeys)
{
    TempDir dir;
    const fs::path file = dir / "c.json";
    // Only the unusable part is replaced: `tracks` becomes an empty object and the missing version
    // is filled in, while the foreign key "note" stays.
    write_text_file(file, R"({"note": "mine", "tracks": [1, 2]})");
    Json store = load_curation_data(file);
    EXPECT_EQ(store["note"], "mine");
    EXPECT_EQ(store["version"], 1);
    EXPECT_EQ(store["tracks"], Json::object());

    write_text_file(file, R"({"version": 7, "tracks": {"a": {"status": "reject"}}, "extra": [1]})");
    store = load_curation_data(file);
    // An existing version is kept as it is and not reset to 1, and unknown keys survive the round
    // trip through save.
    EXPECT_EQ(store["version"], 7);
    save_curation_data(store, file);
    const Json saved = Json::parse(read_text_file(file));
    EXPECT_EQ(saved["extra"], Json::array({1}));
    EXPECT_EQ(saved["tracks"]["a"]["status"], "reject");
    EXPECT_EQ(saved["updated"].get<std::string>().size(), 19u);
}

TEST(CurationStatus, StoreDecidesInAliasOrderThenTheRecordField)
{
    const Json record = {{"track_id", "id1"}, {"title", "Song"}, {"creator", "Band"}, {"curation_status", "reject"}};
    const auto aliases = record_identity_aliases(record);
    // These references point into `aliases`, whose order is also the lookup order: the id comes
    // before the title.
    const std::string& by_id = aliases[0];
    const std::string& by_title = aliases[2];
    struct Case {
        const char* name;
        Json store;
        const char* mark;
    };
    // The first alias with a valid status ends the search, so a stored neutral under the id hides
    // both the favorite under the title and the reject in the record. Blanks around a status are
    // ignored. An unknown word, a number, or an entry that is a bare string is passed over, and
    // the record's own field decides when no alias is left.
    const Case cases[] = {
        {"no entry: the record's field", store_with({}), "reject"},
        {"store beats the field", store_with({{by_title, {{"status", "favorite"}}}}), "favorite"},
        {"first alias wins", store_with({{by_title, {{"status", "favorite"}}}, {by_id, {{"status", " neutral "}}}}), "neutral"},
        {"invalid entries are skipped",
         store_with({{by_id, {{"status", "maybe"}}}, {aliases[1], "favorite"}, {by_title, {{"status", "favorite"}}}}), "favorite"},
        {"only invalid entries", store_with({{by_id, {{"status", 3}}}}), "reject"},
        {"tracks not an object", Json{{"tracks", Json::array()}}, "reject"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(curation_status(c.store, record), c.mark) << c.name;
        // The index must answer exactly like the plain function, whether it works out the aliases
        // itself or is handed them ready made.
        EXPECT_EQ(CurationIndex(c.store).status(record), c.mark) << c.name;
        EXPECT_EQ(CurationIndex(c.store).status(record, aliases), c.mark) << c.name;
    }
    const Json plain = {{"title", "x"}, {"curation_status", " favorite "}};
    EXPECT_EQ(curation_status(store_with({}), plain), "favorite");
    // An unknown word in the record's field counts as neutral, just as a missing field does.
    EXPECT_EQ(curation_status(store_with({}), Json{{"curation_status", "maybe"}}), "neutral");
    EXPECT_EQ(curation_status(store_with({}), Json::object()), "neutral");
}

TEST(CurationSet, EntriesUnderEveryAliasAndNeutralRemovesThemAll)
{
    Json store = store_with({{"unrelated", {{"status", "reject"}}}});
    Json record = {{"track_id", "id1"}, {"title", "Song"}, {"creator", "Band"}, {"page_url", "https://x"}};
    set_record_mark(store, record, "favorite");
    const auto aliases = record_identity_aliases(record);
    ASSERT_EQ(aliases.size(), 4u);
    // This reference points into the store. Marking neutral further down erases the entry, so
    // `first` must not be used after that.
    const Json& first = store["tracks"][aliases[0]];
    EXPECT_EQ(first["status"], "favorite");
    EXPECT_EQ(first["title"], "Song");
    EXPECT_EQ(first["creator"], "Band");
    EXPECT_EQ(first["updated"].get<std::string>().size(), 19u);
    for (const auto& alias : aliases) EXPECT_EQ(store["tracks"][alias], first) << alias;
    EXPECT_EQ(record["curation_status"], "favorite");

    set_record_mark(store, record, "neutral");
    // Neutral is stored as the absence of entries, not as a status of its own. Entries of other
    // records stay, and the record loses its field as well.
    EXPECT_EQ(store["tracks"], Json::parse(R"({"unrelated": {"status": "reject"}})"));
    EXPECT_FALSE(record.contains("curation_status"));
    EXPECT_THROW(set_record_mark(store, record, "love"), std::invalid_argument);
}

TEST(CurationSet, BulkMarkingMatchesSingleMarking)
{
    RecordList records = {rec({{"track_id", "a"}, {"title", "A"}}), rec({{"title", "B"}, {"creator", "C"}}),
                          rec({{"page_url", "https://p"}})};
    // The stores are new in each round, but the records carry their mark into the next one, so
    // later rounds also cover replacing and removing a mark in the record.
    for (const char* mark : {"reject", "favorite", "neutral"}) {
        Json bulk = store_with({{"keep", {{"status", "favorite"}}}});
        Json single = bulk;
        RecordList copies;
        // Marking writes into the record, so the single path needs deep copies; shared pointers to
        // the same records would make the final comparison meaningless.
        for (const auto& r : records) copies.push_back(rec(*r));
        set_records_mark(bulk, records, mark);
        for (auto& r : copies) set_record_mark(single, *r, mark);
        // Compares only the status, because the entries carry a time of writing that may differ
        // between the two paths. The size check after the loop catches aliases that only single
        // marking wrote.
        for (auto& [alias, entry] : bulk["tracks"].items()) {
            ASSERT_TRUE(single["tracks"].contains(alias)) << mark << " " << alias;
            EXPECT_EQ(entry["status"], single["tracks"][alias]["status"]);
        }
        EXPECT_EQ(bulk["tracks"].size(), single["tracks"].size()) << mark;
        for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(*records[i], *copies[i]) << mark;
    }
}

TEST(CurationMerge, CatalogRejectBeatsStoreFavoriteAndIsSaved)
{
    TempDir dir;
    const fs::path file = dir / "store.json";
    const Json stored = {{"track_id", "t1"}, {"title", "Song"}, {"creator", "Band"}, {"curation_status", "reject"}};
    const auto aliases = record_identity_aliases(stored);
    // The favorite sits under two of the aliases only. The merge must overwrite those and add the
    // remaining ones, or a later lookup could still meet the old mark.
    Json store = store_with({{aliases[0], {{"status", "favorite"}}}, {aliases[2], {{"status", "favorite"}}}});
    RecordList records = {rec(stored)};
    merge_curation_from_records(store, records, file);
    for (const auto& alias : aliases) EXPECT_EQ(store["tracks"][alias]["status"], "reject") << alias;
    EXPECT_EQ(curation_status(store, *records[0]), "reject");
    const Json saved = Json::parse(read_text_file(file));
    EXPECT_EQ(saved["tracks"][aliases[1]]["title"], "Song");
    EXPECT_EQ(saved["tracks"][aliases[1]]["status"], "reject");
}

TEST(CurationMerge, StoreMarksFillRecordsWithoutTouchingTheFile)
{
    TempDir dir;
    const fs::path file = dir / "store.json";
    Json store = store_with({});
    Json old_record = {{"track_id", "old-id"}, {"title", "Song"}, {"creator", "Band"}};
    // Files the mark under the old id and under title and creator. Only the latter can match the
    // rebuilt record, whose id is new, and the match ignores case.
    set_record_mark(store, old_record, "favorite");

    // The generator rebuilt the catalog: new track_id, title in another case.
    RecordList records = {rec({{"track_id", "new-id"}, {"title", "SONG"}, {"creator", "band"}}),
                          rec({{"track_id", "other"}, {"title", "Other"}}),
                          rec({{"track_id", "n"}, {"curation_status", "neutral"}})};
    merge_curation_from_records(store, records, file);
    EXPECT_EQ((*records[0])["curation_status"], "favorite");
    // A record without any mark gets no field at all, while the neutral already in the third
    // record is left as it is and not written into the store.
    EXPECT_FALSE(records[1]->contains("curation_status"));
    EXPECT_EQ((*records[2])["curation_status"], "neutral");
    EXPECT_FALSE(fs::exists(file)) << "nothing was written into the store, so it is not saved";

    DeriveContext ctx;
    // The callback reads the store by reference, so `store` has to outlive the context.
    ctx.curation_status = [&](const Json& r) { return curation_status(store, r); };
    EXPECT_EQ(table_value(*records[0], "curation_status", ctx), "★");
}

TEST(CurationMerge, RecordsSharingAnAliasFollowTheCatalogMark)
{
    TempDir dir;
    Json store = store_with({});
    RecordList records = {rec({{"track_id", "a"}, {"title", "Song"}, {"creator", "Band"}, {"curation_status", "favorite"}}),
                          rec({{"track_id", "b"}, {"title", "song"}, {"creator", "BAND"}})};
    // The second record has no mark and a different id. It gets the favorite through the alias for
    // title and creator, which the first record's catalog mark has just filled, and that new entry
    // is also why the file is saved.
    merge_curation_from_records(store, records, dir / "s.json");
    EXPECT_EQ((*records[1])["curation_status"], "favorite");
    EXPECT_TRUE(fs::exists(dir / "s.json"));
}

class MirrorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        catalog = dir / "music_library.json";
        // Records 1 and 2 share title and creator except for case, 3 and 4 share a page address
        // except for case and a trailing blank. The string entry tests an item that is not an
        // object, and the keys around `records` test that order is kept.
        write_text_file(catalog, R"({"first": true, "records": [
            {"track_id": "1", "title": "Song", "creator": "Band", "curation_status": "reject"},
            {"track_id": "2", "title": "SONG", "creator": "band"},
            {"track_id": "3", "title": "Other", "page_url": "https://same.page/x"},
            {"track_id": "4", "title": "Fourth", "page_url": "HTTPS://SAME.PAGE/X "},
            "junk",
            {"track_id": "5", "title": "Untouched", "curation_status": "favorite"}
          ], "last": [1]})");
    }
    TempDir dir;
    fs::path catalog;
};

TEST_F(MirrorTest, RecordsSharingAnAliasGetTheSameMark)
{
    Json store = store_with({});
    RecordPtr changed = rec({{"track_id", "1"}, {"title", "Song"}, {"creator", "Band"},
                             {"license_risk", "Rot - pruefen"}, {"loudness_hint", "Pruefen"}});
    RecordPtr page = rec({{"track_id", "3"}, {"title", "Other"}, {"page_url", "https://same.page/x"}});
    set_record_mark(store, *changed, "favorite");
    set_record_mark(store, *page, "reject");
    // Only records 1 and 3 are passed, yet 2 and 4 must change as well because they share an
    // alias. Record 5 keeps its favorite although the store has no entry for it.
    apply_curation_status_to_json(store, {changed, page}, catalog);

    const Json stored = Json::parse(read_text_file(catalog));
    const Json& list = stored["records"];
    EXPECT_EQ(list[0]["curation_status"], "favorite");
    EXPECT_EQ(list[1]["curation_status"], "favorite");
    EXPECT_EQ(list[2]["curation_status"], "reject");
    EXPECT_EQ(list[3]["curation_status"], "reject");
    EXPECT_EQ(list[4], "junk");
    EXPECT_EQ(list[5]["curation_status"], "favorite");
    EXPECT_FALSE(list[0].contains("license_risk")) << "in-memory runtime fields never reach the file";
    EXPECT_EQ(stored["last_gui_edit"].get<std::string>().size(), 19u);
    std::vector<std::string> keys;
    for (const auto& item : stored.items()) keys.push_back(item.key());
    // The edit time is appended at the end and the other keys keep their places, which relies on
    // `Json` preserving insertion order.
    EXPECT_EQ(keys, (std::vector<std::string>{"first", "records", "last", "last_gui_edit"}));

    set_record_mark(store, *changed, "neutral");
    // Passing only the changed record limits the removal to its aliases: records 1 and 2 lose
    // their mark, while the reject on record 3 stays.
    apply_curation_status_to_json(store, {changed}, catalog);
    const Json after = Json::parse(read_text_file(catalog));
    EXPECT_FALSE(after["records"][0].contains("curation_status"));
    EXPECT_FALSE(after["records"][1].contains("curation_status"));
    EXPECT_EQ(after["records"][2]["curation_status"], "reject");
}

TEST_F(MirrorTest, ManyRecordsUseTheIndexWithTheSameResult)
{
    Json store = store_with({});
    RecordList many;
    // Twenty ids that match nothing in the catalog lengthen the list; the one real record, number
    // 2, must still carry its mark over to record 1.
    for (int i = 0; i < 20; ++i) many.push_back(rec({{"track_id", "x" + std::to_string(i)}}));
    many.push_back(rec({{"track_id", "2"}, {"title", "SONG"}, {"creator", "band"}}));
    set_records_mark(store, many, "favorite");
    apply_curation_status_to_json(store, many, catalog);
    const Json stored = Json::parse(read_text_file(catalog));
    EXPECT_EQ(stored["records"][0]["curation_status"], "favorite");
    EXPECT_EQ(stored["records"][1]["curation_status"], "favorite");
    EXPECT_FALSE(stored["records"][2].contains("curation_status"));
}

TEST_F(MirrorTest, MissingCatalogIsSkippedAndABrokenOneThrowsUntouched)
{
    Json store = store_with({});
    RecordPtr record = rec({{"track_id", "1"}});
    set_record_mark(store, *record, "favorite");
    // A missing catalog is no error: the call returns quietly and creates no file.
    apply_curation_status_to_json(store, {record}, dir / "missing.json");
    EXPECT_FALSE(fs::exists(dir / "missing.json"));

    write_text_file(catalog, "{\"records\": [");
    // Parsing has to fail before anything is written, so the damaged bytes are still there
    // unchanged afterwards.
    EXPECT_THROW(apply_curation_status_to_json(store, {record}, catalog), std::runtime_error);
    EXPECT_EQ(read_text_file(catalog), "{\"records\": [");

    // Valid JSON whose `records` is an object and not a list does not throw, and that object gets
    // no mark even though its id matches.
    write_text_file(catalog, R"({"records": {"track_id": "1"}})");
    apply_curation_status_to_json(store, {record}, catalog);
    EXPECT_EQ(Json::parse(read_text_file(catalog))["records"], Json::parse(R"({"track_id": "1"})"));
}

TEST(CurationPaths, DefaultFilesComeFromTheWorkingFolder)
{
    TempDir dir;
    // The working folder has to be in place before the calls without a path, since they load and
    // save through `paths().curation`.
    test::make_working_folder(dir / "root");
    Json store = load_curation_data();
    Json record = {{"track_id", "p"}};
    set_record_mark(store, record, "reject");
    save_curation_data(store);
    EXPECT_EQ(load_curation_data()["tracks"]["p"]["status"], "reject");
    EXPECT_TRUE(fs::exists(paths().curation));
}

} // namespace
} // namespace vel
