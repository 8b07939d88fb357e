// The search queue file on disk: an unreadable file is kept aside, never
// read as empty and overwritten; ids stay with their items; signatures,
// duplicates, rows of older items, and what a crash left "running".

#include "core/search_queue.h"

#include "core/json.h"
#include "core/paths.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <set>

namespace vel::test {
namespace {

// Gives each test a temporary folder and a queue path of its own. Members are initialised in the
// order they are declared, so dir exists before the working folder is made in it, and paths() is
// asked only after that. Reordering them would take the path too early.
class SearchQueueFile : public ::testing::Test {
protected:
    TempDir dir;
    fs::path root = make_working_folder(dir / "root");
    fs::path file = paths().search_queue;

    // Builds the item through make_search_queue_item and overwrites its status afterwards, so a
    // test can start from any state. Without an id it asks new_search_queue_id with an empty list,
    // so that call gets no ids of the caller's other items.
    Json item(const std::string& query, const std::string& status, const std::string& id = {})
    {
        Json made = make_search_queue_item(query, "ambient", 5, 25.0, 10.0, "de", "2026-01-01 10:00:00",
                                           id.empty() ? new_search_queue_id(Json::array()) : id);
        made["status"] = status;
        return made;
    }
};

TEST_F(SearchQueueFile, MissingFileIsAnEmptyQueueAndSavingWritesTheWholeArray)
{
    SearchQueueLoad load = load_search_queue(file);
    EXPECT_FALSE(load.unreadable);
    EXPECT_TRUE(load.items.empty());

    // Both items carry an id, so the reload below has none to add and ids_added must stay false.
    Json items = Json::array({item("Straße", "pending", "a"), item("loop", "done", "b")});
    save_search_queue(file, items);
    const std::string text = read_text_file(file);
    EXPECT_NE(text.find("\"Straße\""), std::string::npos) << "non-ASCII stays as it is:\n" << text;
    EXPECT_NE(text.find("\n  {"), std::string::npos) << "indent 2:\n" << text;
    load = load_search_queue(file);
    EXPECT_EQ(load.items, items);
    EXPECT_FALSE(load.ids_added);
}

TEST_F(SearchQueueFile, UnreadableFilesAreKeptAsideNotOverwritten)
{
    const struct {
        const char* name;
        const char* bytes;
    } cases[] = {
        {"broken JSON", "[{\"name\": \"half"},
        {"an object, not a list", "{\"items\": []}"},
        {"bytes that are no UTF-8", "[\"\xFF\xFE\"]"},
    };
    int kept = 0;
    for (const auto& c : cases) {
        // Each round writes the same path again; the load of the round before has moved its file
        // away.
        write_text_file(file, c.bytes);
        const SearchQueueLoad load = load_search_queue(file);
        EXPECT_TRUE(load.unreadable) << c.name;
        // Unreadable and blocked are separate states: once the bytes lie under another name, the
        // path is free and saving may go on.
        EXPECT_FALSE(load.blocked()) << c.name;
        EXPECT_TRUE(load.items.empty()) << c.name;
        ++kept;
        // Each one gets a name of its own; none is lost to the next.
        ASSERT_FALSE(load.kept.empty()) << c.name;
        EXPECT_EQ(read_text_file(load.kept), c.bytes) << c.name;
        EXPECT_FALSE(fs::exists(file)) << c.name;
    }
    // The first kept file takes the plain suffix and later ones count from 2, so three rounds give
    // .bad, .bad-2 and .bad-3.
    EXPECT_TRUE(fs::exists(fs::path(file.string() + ".bad")));
    EXPECT_TRUE(fs::exists(fs::path(file.string() + ".bad-2")));
    EXPECT_TRUE(fs::exists(fs::path(file.string() + ".bad-3")));
    EXPECT_EQ(kept, 3);
}

TEST_F(SearchQueueFile, AFileThatCannotBeMovedAsideBlocksSaving)
{
    // Every name it could be kept under is taken: it stays where it is.
    write_text_file(fs::path(file.string() + ".bad"), "older");
    // Together with the plain .bad this fills 100 names, which is where the search for a free one
    // gives up.
    for (int n = 2; n <= 100; ++n)
        write_text_file(fs::path(file.string() + ".bad-" + std::to_string(n)), "older");
    write_text_file(file, "not json");
    const SearchQueueLoad load = load_search_queue(file);
    EXPECT_TRUE(load.unreadable);
    EXPECT_TRUE(load.blocked());
    EXPECT_EQ(read_text_file(file), "not json");
    EXPECT_EQ(read_text_file(fs::path(file.string() + ".bad-100")), "older");
}

TEST_F(SearchQueueFile, IdsOfOlderItemsAreTheSameOnEveryReadAndRepeatedOnesAreMadeUnique)
{
    // Five entries, four of them objects: one without an id, two sharing x1, and one that already
    // owns p0, so a generated id must avoid p0 even though its owner comes last.
    write_text_file(file, R"([
        {"name": "old one", "status": "pending"},
        7,
        {"name": "with id", "id": "x1", "status": "pending"},
        {"name": "copied id", "id": "x1", "status": "failed"},
        {"name": "takes p0", "id": "p0", "status": "done"}
    ])");
    // Nothing is saved between the two reads, so equal results mean the added ids follow from the
    // file's content and are not drawn anew on each load.
    const SearchQueueLoad first = load_search_queue(file);
    const SearchQueueLoad second = load_search_queue(file);
    ASSERT_EQ(first.items.size(), 4u) << "the number is dropped";
    EXPECT_TRUE(first.ids_added);
    EXPECT_EQ(first.items, second.items);
    std::set<std::string> ids;
    for (const Json& i : first.items)
        ids.insert(string_field(i, "id"));
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_EQ(string_field(first.items[1], "id"), "x1");
    EXPECT_EQ(string_field(first.items[3], "id"), "p0");
    EXPECT_NE(string_field(first.items[0], "id"), "p0");

    // Deleting one item by id leaves every other item's id and status.
    Json items = first.items;
    // Index 2 is "copied id", whose repeated x1 was replaced on loading; the first holder of x1 at
    // index 1 kept it.
    const std::string running = string_field(items[2], "id");
    items[2]["status"] = "running";
    EXPECT_EQ(remove_search_queue_items(items, {string_field(items[0], "id")}), 1);
    ASSERT_EQ(items.size(), 3u);
    // Removing index 0 shifts the running item from 2 to 1. Looking it up by id still finds it,
    // where a remembered index would now point at another item.
    const auto at = search_queue_position(items, running);
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(string_field(items[*at], "status"), "running");
    EXPECT_EQ(string_field(items[*at], "name"), "copied id");
}

TEST_F(SearchQueueFile, SignaturesCompareTheSearchNotItsSpelling)
{
    const SearchQueueSignature base = search_queue_signature("Straße Ambient", 5, 25.0, 10.0, "ambient");
    // Equal despite outer spaces, case, ß against SS, and 25.0004 against 25.0. The 7.0 matches
    // 10.0 because lower values are raised to 10, as the stored min_duration in the row test
    // shows.
    EXPECT_EQ(search_queue_signature("  STRASSE ambient ", 5, 25.0004, 7.0, "ambient"), base);
    EXPECT_NE(search_queue_signature("Straße Ambient", 6, 25.0, 10.0, "ambient"), base);
    // A difference of 0.01 counts while 0.0004 above does not, so the rounding must stay finer
    // than hundredths.
    EXPECT_NE(search_queue_signature("Straße Ambient", 5, 25.01, 10.0, "ambient"), base);
    EXPECT_NE(search_queue_signature("Straße Ambient", 5, 25.0, 10.0, "loop"), base);
    EXPECT_EQ(search_queue_signature("x", 1, 25, 0, "user:Mine"), search_queue_signature("x", 1, 25, 10, "custom"));

    // An older item counts by its target.
    Json old = Json::parse(R"({"query": "x", "target": 120, "profile": "user:Mine"})");
    // The item has no new_tracks, so its target of 120 takes that place, and the two absent
    // numbers count as 25.0 and 10.0.
    EXPECT_EQ(search_queue_item_signature(old), search_queue_signature("x", 120, 25.0, 10.0, "custom"));
}

TEST_F(SearchQueueFile, OnlyWaitingOrRunningSearchesAreDuplicates)
{
    const SearchQueueSignature wanted = search_queue_signature("Night Drive", 5, 25, 10, "ambient");
    for (const char* status : {"pending", "retry", "running"}) {
        // The match sits at index 1 behind another pending search, so the result must be the
        // position of the match and not of the first waiting item.
        const Json items = Json::array({item("other", "pending"), item(" night DRIVE ", status)});
        EXPECT_EQ(duplicate_search(items, wanted), std::optional<std::size_t>(1)) << status;
    }
    for (const char* status : {"done", "failed"}) {
        const Json items = Json::array({item("Night Drive", status)});
        EXPECT_EQ(duplicate_search(items, wanted), std::nullopt) << status;
    }
    // List order decides, not status: "retry" at index 1 comes before "pending" at index 2, and
    // the finished item at 0 is skipped.
    const Json items = Json::array({item("a", "done"), item("b", "retry"), item("c", "pending")});
    EXPECT_EQ(first_runnable_search(items), std::optional<std::size_t>(1));
}

TEST_F(SearchQueueFile, RowsOfNewAndOlderItems)
{
    const Json fresh = make_search_queue_item("", "user:Mine", 12, 30.0, 5.0, "de", "2026-02-03 04:05:06", "q1");
    // A "user:" profile is stored as "custom". With an empty query the name falls back to the
    // German profile label, and 5.0 is raised to 10.0.
    EXPECT_EQ(fresh["profile"], "custom");
    EXPECT_EQ(fresh["name"], "Eigen");
    EXPECT_EQ(fresh["min_duration"], 10.0);
    EXPECT_EQ(search_queue_row(fresh, 100, "de"),
              (std::vector<std::string>{"Eigen", "Eigen", "-", "12", "30.0", "10.0", "pending", "2026-02-03 04:05:06"}));
    const std::string long_query(100, 'q');
    EXPECT_EQ(string_field(make_search_queue_item(long_query, "loop", 1, 25, 10, "en", "t", "q2"), "name").size(), 80u);

    const Json old = Json::parse(R"({"query": "rain", "target": 120, "profile": "loop", "status": "pending",
                                     "created": "2025-01-01 00:00:00", "updated": "2025-01-02 00:00:00"})");
    // Older items store a total instead of a number of new tracks, so the current count is
    // subtracted: 120 - 100 = 20, and 120 - 130 = -10. The function keeps the negative value; only
    // the row shows it as 0.
    EXPECT_EQ(search_queue_item_new_tracks(old, 100), 20);
    EXPECT_EQ(search_queue_item_new_tracks(old, 130), -10);
    // The fifth cell stays empty when the item lacks that number, while the sixth falls back to
    // 10. The last cell prefers "updated" to "created".
    EXPECT_EQ(search_queue_row(old, 100, "en"),
              (std::vector<std::string>{"rain", "Loop/seamless", "rain", "20", "", "10", "pending", "2025-01-02 00:00:00"}));
    EXPECT_EQ(search_queue_row(old, 130, "en")[3], "0");
    // Neither an empty text nor "x" is a number, so there is no value at all, which differs from
    // 0.
    EXPECT_EQ(search_queue_item_new_tracks(Json::parse(R"({"new_tracks": "", "target": "x"})"), 5), std::nullopt);
}

TEST_F(SearchQueueFile, LeftRunningFailsRetryWaitsAgain)
{
    Json items = Json::array({item("a", "running"), item("b", "failed"), item("c", "done")});
    EXPECT_EQ(fail_stale_running(items, "2026-05-05 05:05:05", "en"), 1);
    EXPECT_EQ(items[0]["status"], "failed");
    EXPECT_EQ(items[0]["updated"], "2026-05-05 05:05:05");
    EXPECT_FALSE(string_field(items[0], "error").empty());
    // Two items go back to pending: the one that had failed before and the one fail_stale_running
    // has just marked. The finished one is not touched.
    EXPECT_EQ(retry_failed_searches(items, "2026-05-05 06:00:00"), 2);
    EXPECT_EQ(items[0]["status"], "pending");
    EXPECT_EQ(items[1]["status"], "pending");
    EXPECT_EQ(items[2]["status"], "done");
    // Trimming comes before the cut. Cutting first would keep the two leading spaces and leave
    // only 118 letters.
    EXPECT_EQ(search_queue_rename_text("  " + std::string(130, 'n') + " "), std::string(120, 'n'));
}

} // namespace
} // namespace vel::test
