#include "core/catalog_load.h"

#include "core/catalog_file.h"
#include "core/curation_store.h"
#include "core/record.h"
#include "core/recovery_index.h"
#include "core/search_index.h"
#include "core/text.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <cstdlib>

#include <string>

namespace vel {
namespace {

using test::TempDir;
using test::write_text_file;

// What loading gives when done one step after another, as it was before
// load_catalog: the reference every load_catalog result is held to.
struct StepByStep {
    CatalogRead read;
    RecordList records;
    Json store;
};

StepByStep load_step_by_step(const fs::path& catalog, const fs::path& store_file, const DeriveContext& ctx)
{
    StepByStep out;
    out.read = CatalogFile(catalog).read(false);
    if (!out.read.document) return out;
    out.store = load_curation_data(store_file);
    for (Json& item : (*out.read.document)["records"]) {
        if (item.is_object()) out.records.push_back(std::make_shared<Json>(std::move(item)));
    }
    enrich_runtime_fields(out.records, ctx);
    merge_curation_from_records(out.store, out.records, store_file);
    return out;
}

// Entry times are "now" and may differ by a second between two merges.
Json without_times(Json store)
{
    store.erase("updated");
    if (store.contains("tracks") && store["tracks"].is_object()) {
        for (auto& [alias, entry] : store["tracks"].items()) {
            if (entry.is_object()) entry.erase("updated");
        }
    }
    return store;
}

Json record(int i)
{
    // Titles repeat every 7 records and creators every 5, so title/creator
    // aliases are shared between records far apart in the list.
    Json r = {{"track_id", i % 11 == 0 ? "" : "id" + std::to_string(i)},
              {"title", "Lied Nr. " + std::to_string(i % 7) + (i % 2 ? " Straße" : " STRASSE")},
              {"creator", "Ensemble " + std::to_string(i % 5)},
              {"page_url", "https://example.org/t/" + std::to_string(i)},
              {"local_path", "tracks/" + std::to_string(i) + ".mp3"},
              {"license", i % 3 ? "CC BY 4.0" : "CC0"},
              {"duration", 30 + i % 200},
              {"repeatability_score", i % 100},
              {"keywords", {"ambient", i % 4 ? "calm" : "loop"}}};
    // No record goes without a time: "now" would differ between two loads.
    if (i % 9) r["added_at"] = "2024-05-0" + std::to_string(1 + i % 8) + " 10:00:00";
    else r["created"] = "2023-01-02T03:04:05";
    if (i % 13 == 0) r["curation_status"] = i % 2 ? "favorite" : "reject";
    if (i % 17 == 0) r["quality_score"] = 60 + i % 40;
    return r;
}

class CatalogLoadTest : public ::testing::Test {
protected:
    void SetUp() override { root = test::make_working_folder(dir / "root"); }

    // Loads `text` both ways, each with its own copy of `store_text` (none
    // when empty), and checks that load_catalog gives what the steps give.
    void expect_same_as_steps(const std::string& name, const std::string& text, const std::string& store_text = {})
    {
        SCOPED_TRACE(name);
        const fs::path catalog = dir / (name + ".json");
        write_text_file(catalog, text);
        const fs::path store_a = dir / (name + ".store_a.json");
        const fs::path store_b = dir / (name + ".store_b.json");
        if (!store_text.empty()) {
            write_text_file(store_a, store_text);
            write_text_file(store_b, store_text);
        }
        DeriveContext ctx;
        ctx.lang = "de";
        const LoadedCatalog loaded = load_catalog(catalog, store_a, ctx);
        StepByStep steps = load_step_by_step(catalog, store_b, ctx);

        ASSERT_EQ(loaded.missing, steps.read.missing);
        ASSERT_EQ(loaded.error, steps.read.error);
        if (!steps.read.document) {
            EXPECT_FALSE(loaded.ok());
            EXPECT_TRUE(loaded.records.empty());
            return;
        }
        ASSERT_TRUE(loaded.ok());
        if (loaded.recovery_entry) expect_entry_of_file(*loaded.recovery_entry, catalog);
        ASSERT_EQ(loaded.records.size(), steps.records.size());
        ASSERT_EQ(loaded.aliases.size(), loaded.records.size());
        ASSERT_EQ(loaded.identities.size(), loaded.records.size());
        for (std::size_t i = 0; i < steps.records.size(); ++i) {
            // Same members in the same order, runtime fields and marks included.
            expect_same_record(*loaded.records[i], *steps.records[i], i);
            EXPECT_EQ(loaded.aliases[i], record_identity_aliases(*steps.records[i])) << "record " << i;
            EXPECT_EQ(loaded.identities[i], record_identity(*steps.records[i])) << "record " << i;
        }
        EXPECT_EQ(without_times(loaded.curation), without_times(steps.store));
        // The store file is written exactly when the steps write theirs.
        EXPECT_EQ(fs::exists(store_a), fs::exists(store_b));
        if (fs::exists(store_b)) {
            EXPECT_EQ(without_times(*read_json_file(store_a)), without_times(*read_json_file(store_b)));
        }
    }

    // A record without any time of its own is stamped with the time of its
    // load, and the two loads may fall on either side of a second.
    static void expect_same_record(const Json& loaded, const Json& steps, std::size_t i)
    {
        Json a = loaded, b = steps;
        const std::string time_a = string_field(a, "added_at"), time_b = string_field(b, "added_at");
        if (time_a != time_b) {
            const auto parse = [](const std::string& text) {
                return QDateTime::fromString(QString::fromStdString(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            };
            const QDateTime at_a = parse(time_a), at_b = parse(time_b), now = QDateTime::currentDateTime();
            EXPECT_TRUE(at_a.isValid() && at_b.isValid() && std::abs(at_a.secsTo(at_b)) <= 2 &&
                        std::abs(at_a.secsTo(now)) <= 60)
                << "record " << i << ": " << time_a << " / " << time_b;
            a["added_at"] = b["added_at"];
        }
        EXPECT_EQ(a.dump(), b.dump()) << "record " << i;
    }

    // `entry` is what the recovery check reads from `catalog` as it is now.
    static void expect_entry_of_file(const RecoveryIndexEntry& entry, const fs::path& catalog)
    {
        const FileStamp stamp = file_stamp(catalog);
        const auto whole = build_recovery_index_entry(*read_json_file(catalog), stamp.size, stamp.mtime_ns);
        EXPECT_TRUE(entry.usable);
        EXPECT_EQ(entry.size, whole->size);
        EXPECT_EQ(entry.mtime_ns, whole->mtime_ns);
        EXPECT_EQ(entry.record_count, whole->record_count);
        EXPECT_EQ(entry.digests, whole->digests);
        EXPECT_EQ(entry.ends, whole->ends);
        EXPECT_EQ(entry.tombstones, whole->tombstones);
    }

    TempDir dir;
    fs::path root;
};

TEST_F(CatalogLoadTest, ManyRecordsGiveWhatTheStepsGive)
{
    // Enough records for several threads; marks in the catalog, marks in
    // the store, and records sharing aliases in both directions.
    Json records = Json::array();
    for (int i = 0; i < 1500; ++i) records.push_back(record(i));
    const Json catalog = {{"generator", {{"version", 3}}}, {"records", records}, {"tracks", 1500}};
    Json store = {{"version", 1}, {"tracks", Json::object()}, {"note", "kept"}};
    for (int i = 0; i < 1500; i += 19) {
        const auto aliases = record_identity_aliases(record(i));
        store["tracks"][aliases.back()] = {{"status", i % 2 ? "reject" : "favorite"}, {"title", "t"}};
    }
    expect_same_as_steps("many", catalog.dump(2), store.dump());
    expect_same_as_steps("many_no_store", catalog.dump());
    // A store that already agrees is not written again.
    expect_same_as_steps("many_agreeing", catalog.dump(), "");
}

TEST_F(CatalogLoadTest, UnusualShapesGiveWhatTheStepsGive)
{
    const std::string many = [] {
        Json records = Json::array();
        for (int i = 0; i < 300; ++i) records.push_back(record(i));
        return records.dump();
    }();
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"empty_list", R"({"records": []})"},
        {"no_records", R"({"tracks": 0, "other": {"a": [1, 2]}})"},
        {"records_not_a_list", R"({"records": {"a": 1}})"},
        {"non_objects_dropped", R"({"records": [{"title": "a"}, 3, null, [1], {"title": "b"}]})"},
        {"repeated_records_key", R"({"records": [{"title": "first"}], "records": [{"title": "second"}]})"},
        {"repeated_member_keeps_first_place_last_value", R"({"records": [{"title": "a", "creator": "x", "title": "b"}]})"},
        {"integer_past_64_bits", R"({"records": [{"title": "a", "size": 123456789012345678901234567890}]})"},
        {"byte_order_mark", "\xef\xbb\xbf{\"records\": [{\"title\": \"a\"}]}"},
        {"escaped_key", R"({"rec\u006frds": [{"ti\u0074le": "a\nb"}]})"},
        {"many_then_other_members", R"({"records": )" + many + R"(, "last_gui_edit": "2024-01-01 10:00:00", "x": [true, null]})"},
    };
    for (const auto& c : cases) expect_same_as_steps(c.name, c.text);
}

TEST_F(CatalogLoadTest, TheLoadGivesTheRecoveryEntryOfTheFileItRead)
{
    Json records = Json::array();
    for (int i = 0; i < 1500; ++i) records.push_back(record(i));
    Json catalog = {{"deleted_records", {"id1"}}, {"records", records}};
    std::string text = catalog.dump();
    // The later tombstone list is the one that counts.
    text.insert(text.size() - 1, R"(, "deleted_records": [{"aliases": ["id3", "", "gone"]}, "id7"])");
    const fs::path file = dir / "catalog.json";
    write_text_file(file, text);
    const LoadedCatalog loaded = load_catalog(file, dir / "store.json", DeriveContext{});
    ASSERT_TRUE(loaded.ok());
    ASSERT_NE(loaded.recovery_entry, nullptr);
    expect_entry_of_file(*loaded.recovery_entry, file);
    EXPECT_EQ(loaded.recovery_entry->record_count, 1500u);
    EXPECT_EQ(loaded.recovery_entry->tombstones.size(), 3u);

    // The ordinary parse (here for a byte-order mark) leaves it to the check.
    write_text_file(file, "\xef\xbb\xbf" + text);
    const LoadedCatalog ordinary = load_catalog(file, dir / "store.json", DeriveContext{});
    ASSERT_TRUE(ordinary.ok());
    EXPECT_EQ(ordinary.records.size(), 1500u);
    EXPECT_EQ(ordinary.recovery_entry, nullptr);
}

TEST_F(CatalogLoadTest, DamagedFilesGiveTheReadersErrorAndNoRecords)
{
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"truncated", R"({"records": [{"title": "a"}, {"title": )"},
        {"trailing_text", R"({"records": [{"title": "a"}]} x)"},
        {"second_document", R"({"records": []} {"records": []})"},
        {"bad_literal_outside_records", R"({"records": [{"title": "a"}], "x": tru})"},
        {"bad_literal_in_record", R"({"records": [{"title": "a", "is_new": nul}]})"},
        {"bracket_mismatch_in_record", R"({"records": [{"title": "a"]}]})"},
        {"control_character_in_string", "{\"records\": [{\"title\": \"a\x01\"}]}"},
        {"invalid_utf8", "{\"records\": [{\"title\": \"\xff\"}]}"},
        {"not_an_object", R"([{"title": "a"}])"},
        {"empty_file", ""},
    };
    for (const auto& c : cases) expect_same_as_steps(c.name, c.text);

    DeriveContext ctx;
    const LoadedCatalog missing = load_catalog(dir / "absent.json", dir / "store.json", ctx);
    EXPECT_TRUE(missing.missing);
    EXPECT_FALSE(fs::exists(dir / "store.json"));
}

TEST_F(CatalogLoadTest, ParallelSearchIndexMatchesTheSingleThreadedOne)
{
    Json records = Json::array();
    // More records than one block of texts holds.
    for (int i = 0; i < 2100; ++i) records.push_back(record(i));
    // Two records with one identity: the later one owns the entry.
    records.push_back({{"track_id", "id5"}, {"title", "Doppelt"}});
    write_text_file(dir / "c.json", Json{{"records", records}}.dump());
    DeriveContext ctx;
    ctx.lang = "en";
    const LoadedCatalog loaded = load_catalog(dir / "c.json", dir / "store.json", ctx);
    ASSERT_TRUE(loaded.ok());
    const CurationIndex marks(loaded.curation);

    DeriveContext single = ctx;
    single.curation_status = [&](const Json& r) { return marks.status(r); };
    int file_checks = 0;
    // Not safe to call from two threads at once (a plain counter): the
    // parallel index must call it one at a time.
    single.local_file_exists = [&](const Json& r) {
        ++file_checks;
        return r.value("duration", 0) % 2 == 0;
    };
    const SearchTexts expected = build_search_index(loaded.records, single);
    const int single_checks = file_checks;
    file_checks = 0;
    DeriveContext parallel = ctx;
    parallel.local_file_exists = single.local_file_exists;
    parallel.curation_status = [](const Json&) -> std::string { throw std::logic_error("marks come from the index"); };
    const SearchTexts got = build_search_index(loaded.records, parallel, loaded.aliases, marks);
    EXPECT_GT(single_checks, 0);
    EXPECT_EQ(file_checks, single_checks);
    EXPECT_TRUE(got == expected);
    // Over several blocks of texts, each text where its record is.
    ASSERT_EQ(got.size(), 2101u);
    ASSERT_GT(got.blocks().size(), 1u);
    EXPECT_EQ(got.identity_count(), 2100u);
    for (std::size_t i = 0; i < 2100; i += 97) {
        if (i == 5) continue;
        const std::string title = case_fold(loaded.records[i]->value("title", ""));
        EXPECT_NE(got.text(i).find(title), std::string::npos) << i;
        EXPECT_EQ(got.find(record_identity(*loaded.records[i])), got.text(i)) << i;
    }
    EXPECT_EQ(got.positions_of("id5"), (std::vector<std::size_t>{5, 2100}));
    EXPECT_NE(got.find("id5")->find("doppelt"), std::string::npos);
    EXPECT_EQ(got.text(5), got.text(2100));
}

} // namespace
} // namespace vel
