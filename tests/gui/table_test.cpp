// The track table: model, filter, curation filter, sort, selection, details.

#include "frame_fixture.h"

#include "core/columns.h"
#include "core/messages.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/record.h"
#include "core/text.h"
#include "table/column_layout.h"
#include "table/record_cache.h"
#include "curation/curation_control.h"
#include "table/sort_keys.h"
#include "table/text_search.h"
#include "table/track_model.h"
#include "table/track_table.h"

#include <QAbstractItemModelTester>

#include <numeric>
#include <random>
#include <set>
#include <unordered_map>
#include <QBrush>
#include <QComboBox>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTableView>
#include <QTreeWidget>

namespace vel::test {
namespace {

// Titles in the order the rows are shown, so comparisons check filter and sort together.
std::vector<std::string> visible_titles(const MusicLibraryApp& app)
{
    std::vector<std::string> titles;
    for (const RecordPtr& record : app.table().visible_records()) titles.push_back(string_field(*record, "title"));
    return titles;
}

// Clicks the middle of a heading through the real header widget, which also tests the signal path
// behind it. The positions come from the laid-out view, so the window has to be shown and the
// column has to be in sight.
void click_heading(MusicLibraryApp& app, const std::string& key)
{
    QHeaderView* header = app.table().view()->horizontalHeader();
    const int section = column_index(key);
    const QPoint pos(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, pos);
    QApplication::processEvents();
}

// Reads the file afresh on every call. A missing or unreadable file counts as an empty object, so
// polling callers can simply ask again.
Json settings_on_disk() { return read_json_file(paths().settings).value_or(Json::object()); }

class TableTest : public FrameTest {};

// The sort keys take a shorter way to the score and the traffic light than the functions that fill
// the cells. Were the two to differ, rows would be sorted by something other than what they show,
// so both are compared for each profile, language and record.
TEST(SortKeys, ScoreAndTrafficLightKeysAgreeWithTheDerivedValuesForEveryProfile)
{
    // The records mix numbers, numeric texts, empty texts, missing fields, a boolean duration and
    // a licence given as a list, so the quick keys have to treat odd types just as the full
    // derivation does.
    std::vector<Json> records = {
        Json{{"quality_score", 80}, {"duration", 120}, {"repeatability_score", 60}, {"license", "CC0"}, {"size_mb", 10}},
        Json{{"quality_score", 50}, {"duration", 10}, {"license", "Weird"}, {"size_mb", 60}},
        Json{{"quality_score", "99"}, {"duration", "95"}, {"repeatability_score", 100}, {"license", "public domain"}},
        Json{{"quality_score", 40}, {"duration", 30}, {"license", "CC BY-SA 4.0"}, {"size_mb", "31.5"}},
        Json{{"quality_score", 70}, {"license_url", "https://creativecommons.org/licenses/by/4.0/"}},
        Json{{"quality_score", 70}, {"license", ""}, {"duration", true}},
        Json{{"quality_score", ""}, {"duration", 100}},
        Json{{"duration", 100}},
        Json{{"quality_score", 3}, {"license", Json::array({"cc0"})}},
    };
    for (const QualityProfile& profile : QUALITY_PROFILES) {
        for (const char* lang : {"de", "en"}) {
            DeriveContext ctx;
            ctx.quality_profile_key = profile.key;
            ctx.lang = lang;
            ctx.green_min = 70; // so that some records land on each light
            ctx.yellow_min = 45;
            // Stands in for the disk: a record counts as having its file exactly when it has a
            // size, so both answers occur without any files.
            ctx.local_file_exists = [](const Json& r) { return r.contains("size_mb"); };
            // The memo is made anew for each profile and language, because what it remembers
            // depends on the context it was built with.
            SeverityMemo memo(ctx);
            for (std::size_t i = 0; i < records.size(); ++i) {
                for (int pass = 0; pass < 2; ++pass) { // the second pass answers from the memo
                    // A record without a score has the key 0.0, so it sorts together with real
                    // zeros.
                    EXPECT_DOUBLE_EQ(profile_score_key(records[i], ctx, memo),
                                     quality_profile_score(records[i], ctx).score.value_or(0.0))
                        << profile.key << " record " << i;
                    // The light sorts by its folded label, so the order depends on the language;
                    // that is why both are tried.
                    EXPECT_EQ(quality_signal_key(records[i], ctx, memo), fold_key(quality_info(records[i], ctx).label))
                        << profile.key << " " << lang << " record " << i;
                }
            }
        }
    }
}

// Compares find_substring with std::string::find on random texts, with needle lengths and start
// offsets chosen to fall on both sides of any block the search may work in.
TEST(TextSearch, FindsWhatStdFindFindsAtEveryBlockBoundary)
{
    // A fixed seed makes a failure repeatable.
    std::mt19937 rng(7);
    // With only three letters partial matches are frequent, which exercises the rejection of near
    // hits.
    std::uniform_int_distribution<int> letter(0, 2);
    for (int round = 0; round < 40; ++round) {
        // The lengths grow from 1 in steps of 13 up to 1 + 39 * 13 = 508, so they do not settle on
        // multiples of a power of two.
        std::string hay(std::size_t(1 + round * 13), 'a');
        for (char& c : hay) c = static_cast<char>('a' + letter(rng));
        // The lengths tried are 1 to 5, then 12, 19, 26, 33 and 40. The limit of hay.size() + 1
        // lets in a needle one letter longer than the text, which must not be found.
        for (std::size_t k = 1; k <= 40 && k <= hay.size() + 1; k += (k < 5 ? 1 : 7)) {
            // Needles taken from the text (so they occur) and made up (often not).
            const std::size_t start = hay.size() > k ? std::size_t(rng()) % (hay.size() - k) : 0;
            std::string made(k, 'a');
            for (char& c : made) c = static_cast<char>('a' + letter(rng));
            // One needle that occurs, one that may, and one of z's that cannot, since the text
            // holds only a, b and c.
            for (const std::string& needle : {hay.substr(start, k), made, std::string(k, 'z')}) {
                if (needle.empty()) continue;
                // The offsets run 0, 1, 2, 3, 5, 7, 10, 14 and so on: dense at the start, sparse
                // later, to keep the test quick.
                for (std::size_t from = 0; from <= hay.size(); from += 1 + from / 3)
                    ASSERT_EQ(find_substring(hay, from, needle), hay.find(needle, from))
                        << "hay " << hay.size() << " needle " << needle << " from " << from;
            }
        }
    }
    const std::string tail = std::string(100, 'x') + "needle";
    // The only match ends exactly at the end of the text. From offset 101 only "eedle" is left, so
    // the next check expects npos.
    EXPECT_EQ(find_substring(tail, 0, "needle"), 100u);
    EXPECT_EQ(find_substring(tail, 101, "needle"), std::string::npos);
}

// Besides plain ASCII and the empty text, the list holds letters whose folding changes the length
// or is not a simple lower-case step, such as the sharp s and the dotted capital I. A short cut
// for ASCII must not change the result for these.
TEST(SortKeys, FoldKeyMatchesFullCaseFolding)
{
    for (const char* text : {"Hello World", "", "MIXED case 123", "Straße", "ÉCLAIR", "İstanbul", "ǅ"})
        EXPECT_EQ(fold_key(text), case_fold(text)) << text;
}

TEST_F(TableTest, ModelPassesTheItemModelTesterThroughFilterAndSort)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& app = start();
    auto* model = app.table().model();
    // Attached before the first change, the tester watches each reset and row change that follows.
    // In Fatal mode a broken rule of the item model ends the run at that point.
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->columnCount(), 25);
    app.table().filter_entry()->setText(QStringLiteral("night"));
    app.table().on_search_filter_changed();
    EXPECT_EQ(model->rowCount(), 1);
    app.table().filter_entry()->clear();
    app.table().on_search_filter_changed();
    app.table().sort_by("duration");
    // Sorting by the same key again turns the direction, so the tester sees both orders.
    app.table().sort_by("duration");
    EXPECT_EQ(model->rowCount(), 3);
    // Every cell answers for every role the view asks.
    for (int r = 0; r < model->rowCount(); ++r)
        for (int c = 0; c < model->columnCount(); ++c) EXPECT_TRUE(model->data(model->index(r, c)).isValid());
}

TEST_F(TableTest, TypingRefiltersFromAllRecordsAndIgnoresLetterCase)
{
    // "Qxa" stands in two titles and in one creator, so the filter has to look beyond the title.
    // The fourth record must not match.
    make_root(dir / "root", catalog_of({make_record("a", "Qxa One", "Ada"), make_record("b", "Qxab Two", "Bo"),
                                        make_record("c", "Other", "Qxa Zed"), make_record("d", "Plain", "Dee")}));
    MusicLibraryApp& app = start();
    app.table().filter_entry()->setFocus();
    // The keys alone must refresh the rows; unlike other tests, this one does not call the handler
    // by hand.
    QTest::keyClicks(app.table().filter_entry(), QStringLiteral("qxa"));
    EXPECT_EQ(visible_titles(app), (std::vector<std::string>{"Other", "Qxa One", "Qxab Two"}));
    QTest::keyClick(app.table().filter_entry(), Qt::Key_B);
    EXPECT_EQ(visible_titles(app), (std::vector<std::string>{"Qxab Two"}));
    // Taking a letter back finds the rows the narrower query had dropped.
    QTest::keyClick(app.table().filter_entry(), Qt::Key_Backspace);
    EXPECT_EQ(visible_titles(app).size(), 3u);
    // The status line compares the rows shown with the whole catalog, not with the result of the
    // previous query.
    EXPECT_EQ(app.status_text(), app.qtext("visible", {{"visible", 3}, {"total", 4}}));

    app.table().filter_entry()->clear();
    // For the search the blanks are trimmed and the case is folded, so this finds the same row as
    // "qxab".
    QTest::keyClicks(app.table().filter_entry(), QStringLiteral("  QXAB "));
    EXPECT_EQ(visible_titles(app), (std::vector<std::string>{"Qxab Two"}));
    // The entry's whole text is stored, blanks included.
    EXPECT_EQ(string_field(settings_on_disk(), "search_filter"), "  QXAB ");

    app.table().filter_entry()->setText(QStringLiteral("nothing like this"));
    app.table().on_search_filter_changed();
    EXPECT_TRUE(app.table().visible_records().empty());
    EXPECT_EQ(app.status_text(), app.qtext("visible", {{"visible", 0}, {"total", 4}}));
}

// A catalog large enough that the search splits its work over threads and
// narrows earlier results in parts: every query, typed, taken back or
// pasted, shows the records whose index text holds it, no more and no less.
TEST_F(TableTest, TypedTakenBackAndPastedQueriesShowWhatAPlainScanOfTheIndexFinds)
{
    const char* const words[] = {"Morning", "Straße",   "Überfahrt", "Σκιά", "Ветер", "夜明け", "Café",
                                 "Echo",    "Drift",    "Lichtung",  "Río",  "Kværn", "ÉLAN",   "Nocturne"};
    const char* const creators[] = {"Kevin MacLeod", "Jürgen Weiß", "Αλέξης Παππάς", "Anna Łukasik", "Lee Rosevere"};
    const char* const keywords[] = {"ambient", "piano", "field recording", "lo-fi", "Hintergrund", "choir"};
    // A fixed seed gives the same 6000 records in every run, so a failing query can be repeated.
    std::mt19937 rng(11);
    auto pick = [&](std::size_t n) { return std::size_t(rng() % n); };
    std::vector<Json> records;
    for (int i = 0; i < 6000; ++i) {
        std::string title = std::string(words[pick(std::size(words))]) + " " + words[pick(std::size(words))];
        if (pick(3) == 0) title += " No. " + std::to_string(1 + pick(30));
        // Every 500th record repeats an earlier identity: both show the
        // index text of the later one.
        const std::string id = i % 500 == 499 ? "t-" + std::to_string(i - 7) : "t-" + std::to_string(i);
        Json record = make_record(id, title, creators[pick(std::size(creators))]);
        record["keywords"] = Json::array({keywords[pick(std::size(keywords))], keywords[pick(std::size(keywords))]});
        // The long text makes the catalog bulky: 4 + 160 = 164 characters per record, or 984,000
        // over 6000 records. Its digits, hyphens and letter pairs also give short queries many
        // chance hits.
        std::string fingerprint = "AQAA";
        for (int k = 0; k < 160; ++k) fingerprint += "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_"[pick(38)];
        record["audio_fingerprint"] = fingerprint;
        records.push_back(std::move(record));
    }
    make_root(dir / "root", catalog_of(records));
    MusicLibraryApp& app = start();
    TrackTable& table = app.table();
    const RecordList& loaded = app.library().records();
    // Records that share an identity are kept, so the full 6000 arrive although twelve of the
    // identities occur twice.
    ASSERT_EQ(loaded.size(), 6000u);
    const std::size_t text_bytes = app.library().search_index().text_bytes();
    // Below this the search runs on one thread only.
    ASSERT_GT(text_bytes, std::size_t(1) << 20);

    // Positions are keyed by the record's address because the identity is not unique here. The
    // records must stay where they are while the map is used.
    std::unordered_map<const Json*, int> position;
    for (std::size_t i = 0; i < loaded.size(); ++i) position[loaded[i].get()] = int(i);
    // The reference answer: look up the index text of each record by identity and search it with
    // std::string::find. Records sharing an identity read the same text, so they are found or
    // missed together. Positions come out ascending.
    auto plain_scan = [&](const std::string& query) {
        std::vector<int> hits;
        for (std::size_t i = 0; i < loaded.size(); ++i) {
            const auto text = app.library().search_index().find(record_identity(*loaded[i]));
            if (text && text->find(query) != std::string::npos) hits.push_back(int(i));
        }
        return hits;
    };
    // Turns the rows into catalog positions and sorts them, so the current sort column plays no
    // part in the comparison. A record that is not from the catalog would make at() throw.
    auto shown = [&] {
        std::vector<int> rows;
        for (const RecordPtr& record : table.visible_records()) rows.push_back(position.at(record.get()));
        std::sort(rows.begin(), rows.end());
        return rows;
    };

    // What the entry holds after each step: typed a letter at a time, taken
    // back, pasted whole, in other letter cases, with blanks.
    const char* const steps[] = {"S", "St", "Str", "Stra", "Straß", "Straße", "Straße ", "Straße M", "Straße",
                                 "Stra", "Str", "", "Überfahrt", "überfahrt n", "ÜBERFAHRT", "σ", "σκ", "ΣΚΙΆ",
                                 "k", "ke", "kevin", "kevin ", "kevin m", "kevin macleod", "kevin", "evin mac",
                                 "ho", "echo", "echo d", "cho drift", "no. 1", "no. 12", "  Río  ", "夜", "夜明け",
                                 "zzqx", "a", "aqaa", "é", "élan", "ss", "weiss", "jürgen weiß", "-_", "field rec"};
    // A set keeps each folded query once, since steps such as "kevin" come up several times or
    // differ only in case.
    std::set<std::string> queries;
    for (const char* step : steps) {
        table.filter_entry()->setText(QString::fromUtf8(step));
        // The expected query is prepared with trim and case_fold: "  Río  " is searched as "río",
        // while a blank inside, as in "kevin m", stays.
        const std::string query = case_fold(trim(step));
        // An empty query means no filter, so the expected result is every position from 0 up and
        // not a scan.
        const std::vector<int> expected = query.empty() ? [&] {
            std::vector<int> all(loaded.size());
            std::iota(all.begin(), all.end(), 0);
            return all;
        }() : plain_scan(query);
        EXPECT_EQ(shown(), expected) << "entry \"" << step << "\"";
        // The rows one at a time agree with the list of them.
        ASSERT_EQ(table.visible_count(), int(table.visible_records().size())) << step;
        ASSERT_EQ(table.model()->rowCount(), table.visible_count()) << step;
        // Checking each 97th row samples the whole list without making the test slow on 6000 rows.
        for (int row = 0; row < table.visible_count(); row += 97)
            EXPECT_EQ(table.visible_record(row), table.visible_records()[std::size_t(row)]) << step << " row " << row;
        if (!query.empty()) queries.insert(query);
    }
    // Each query again with nothing to narrow from: a scan of every text.
    for (const std::string& query : queries) {
        // The set runs in byte order, so "k" comes before "ke". Without forgetting between queries
        // the later one could be answered from the earlier result, and the full scan would go
        // untested.
        table.cache().forget_recent_queries();
        EXPECT_EQ(table.cache().search(query, -1), plain_scan(query)) << query;
    }
}

TEST_F(TableTest, AShownTableWritesTheFilterTextOnceDrawnWithoutAPaintSoonAndOnClosingAtOnce)
{
    make_root(dir / "root", small_catalog());
    // This test needs a table that is really painted, because the settings are written after
    // drawing.
    MusicLibraryApp& app = start_painted();
    QLineEdit* entry = app.table().filter_entry();
    entry->setFocus();
    QTest::keyClicks(entry, QStringLiteral("nig"));
    // The rows follow each key at once; the file once the rows are drawn.
    EXPECT_EQ(visible_titles(app), (std::vector<std::string>{"Night Drive"}));
    // The write comes later than the rows, so it is polled. The text printed on failure shows what
    // the file held instead.
    EXPECT_TRUE(wait_until([] { return string_field(settings_on_disk(), "search_filter") == "nig"; }, 5000))
        << string_field(settings_on_disk(), "search_filter");

    // A table that draws nothing (a window out of sight) still writes it.
    app.table().view()->viewport()->setUpdatesEnabled(false);
    // With updates switched off no paint event will come, so the write must not depend on one
    // alone. Updates are switched on again afterwards for the rest of the test.
    QTest::keyClick(entry, Qt::Key_H);
    EXPECT_TRUE(wait_until([] { return string_field(settings_on_disk(), "search_filter") == "nigh"; }, 5000))
        << string_field(settings_on_disk(), "search_filter");
    app.table().view()->viewport()->setUpdatesEnabled(true);

    // Closing right after a key keeps that key.
    QTest::keyClick(entry, Qt::Key_T);
    // No wait is allowed between closing and reading: close_app must have written the pending
    // text, including the last key, by the time it returns.
    app.close_app();
    EXPECT_EQ(string_field(settings_on_disk(), "search_filter"), "night");
}

TEST_F(TableTest, AFilterTypedAfterAFieldChangeFindsTheRecordByItsNewValue)
{
    make_root(dir / "root", catalog_of({make_record("a", "Qxa One", "Ada"), make_record("b", "Plain", "Bo")}));
    MusicLibraryApp& app = start();
    // The field update below may call the builder; an empty runner keeps an outside process from
    // being started.
    app.set_builder_runner([](const std::vector<std::string>&, MusicLibraryApp::BuilderCallback) {});
    app.table().filter_entry()->setText(QStringLiteral("qxa"));
    ASSERT_EQ(visible_titles(app), (std::vector<std::string>{"Qxa One"}));

    // Record b is hidden by the filter, so it is fetched from the library and not from the rows.
    const RecordPtr plain = app.library().record_by_identity("b");
    ASSERT_TRUE(plain);
    ASSERT_EQ(app.library().update_json_records_fields({plain}, Json{{"title", "Qxa Renamed"}}, "test", false), 1);
    // The new query extends "qxa", whose remembered result does not contain b. Narrowing that old
    // result would miss the renamed record, so a field change has to invalidate it.
    app.table().filter_entry()->setText(QStringLiteral("qxa r"));
    EXPECT_EQ(visible_titles(app), (std::vector<std::string>{"Qxa Renamed"}));
    // The old words no longer find it.
    app.table().filter_entry()->setText(QStringLiteral("plain"));
    EXPECT_TRUE(app.table().visible_records().empty());
}

// Both sides of the search must be folded in the same way. If only one of them were, a text could
// fail to match itself as soon as it contained a letter like the sharp s.
TEST_F(TableTest, FilterQueryIsCaseFoldedLikeTheIndexTexts)
{
    make_root(dir / "root", catalog_of({make_record("a", "Straße Nord", "Ada"), make_record("b", "STRASSE SÜD", "Bo"),
                                        make_record("c", "Οδός", "Cy"), make_record("d", "Plain", "Dee")}));
    MusicLibraryApp& app = start();
    struct Case {
        const char* query;
        std::vector<std::string> titles;
    };
    // Results are listed in title order. "straße s" keeps its inner blank and so finds only the
    // southern title; "nord sü" would need words from two different records and finds nothing.
    const Case cases[] = {
        {"strasse", {"Straße Nord", "STRASSE SÜD"}},
        {"STRASSE", {"Straße Nord", "STRASSE SÜD"}},
        // The sharp s folds to "ss" in the index; so must it in the query.
        {"Straße", {"Straße Nord", "STRASSE SÜD"}},
        {"straße s", {"STRASSE SÜD"}},
        {"süd", {"STRASSE SÜD"}},
        // Upper-case sigma and the final small sigma both fold to σ.
        {"ΟΔΌΣ", {"Οδός"}},
        {"οδός", {"Οδός"}},
        {"  plain  ", {"Plain"}},
        {"sse n", {"Straße Nord"}}, // blanks inside are part of the query
        {"nord sü", {}},
    };
    for (const Case& c : cases) {
        app.table().filter_entry()->setText(QString::fromUtf8(c.query));
        app.table().on_search_filter_changed();
        EXPECT_EQ(visible_titles(app), c.titles) << c.query;
    }
}

// Sorting and filtering must cope with zero rows for plain, numeric, derived and unknown keys,
// each with its own way of building sort keys.
TEST_F(TableTest, AnEmptyCatalogFiltersAndSortsInEveryDirection)
{
    make_root(dir / "root", catalog_of({}));
    MusicLibraryApp& app = start();
    ASSERT_TRUE(app.library().records().empty());
    struct Case {
        const char* key;
        bool reverse;
        const char* query;
        const char* curation;
    };
    const Case cases[] = {
        {"title", false, "", "all"},     {"title", true, "", "all"},        {"duration", true, "", "all"},
        {"quality_score", true, "x", "all"}, {"curation_status", true, "", "reject"}, {"mood", true, "", "all"},
    };
    for (const Case& c : cases) {
        // Sort, mark and text are set first and applied together by apply_filter below, so each
        // case starts from a defined state whatever the previous one left behind.
        app.table().set_sort(c.key, c.reverse);
        app.table().set_curation_filter_key(c.curation);
        app.table().filter_entry()->setText(qs(c.query));
        app.table().apply_filter();
        EXPECT_TRUE(app.table().visible_records().empty()) << c.key;
        EXPECT_EQ(app.status_text(), app.qtext("visible", {{"visible", 0}, {"total", 0}})) << c.key;
    }
    // A heading click on the empty table flips the direction as usual.
    app.table().set_sort("title", false);
    // The key is already "title", so this call turns the direction to descending even though there
    // are no rows to move.
    app.table().sort_by("title");
    EXPECT_TRUE(app.table().sort_reverse());
    EXPECT_EQ(app.status_text(), app.qtext("sorted", {{"key", column_label("title", "de")}, {"direction", "absteigend"}}));
}

TEST_F(TableTest, DerivedColumnsSortByTheirOwnKeysInBothDirections)
{
    auto rec = [](const std::string& id) { return make_record(id, "T" + id, "C"); };
    Json r1 = rec("1"), r2 = rec("2"), r3 = rec("3"), r4 = rec("4");
    // r1 gets the later address and r3 the earlier one, so a sort by address would swap them. The
    // expected order keeps r1 first.
    r1["page_url"] = "https://b.example/";
    r3["page_url"] = "https://a.example/";
    r2["page_url"] = "";
    r1["is_new"] = true;
    r3["is_new"] = true;
    r2["is_new"] = false;
    // "abc" cannot be read as a number and r4 has no size, so both count as 0. The text " 7.5 "
    // counts as 7.5 despite its blanks.
    r1["size_mb"] = "abc";
    r2["size_mb"] = " 7.5 ";
    r3["size_mb"] = 2;
    // r1 and r3 show the same date; the full timestamp orders them.
    r1["added_at"] = "2024-05-01 10:00:00";
    r2["added_at"] = "2023-01-01 09:00:00";
    r3["added_at"] = "2024-05-01 09:00:00";
    r4["added_at"] = "2022-12-31 23:59:59";
    r1["mood"] = "b";
    r2["mood"] = "A";
    r3["mood"] = "c";
    make_root(dir / "root", catalog_of({r1, r2, r3, r4}));
    MusicLibraryApp& app = start();
    // Each id is a single digit, so the joined string shows the whole row order at a glance.
    auto ids = [&] {
        std::string out;
        for (const RecordPtr& record : app.table().visible_records()) out += string_field(*record, "track_id");
        return out;
    };
    struct Case {
        const char* key;
        const char* ascending;
        const char* descending;
    };
    // Equal keys keep catalog order in both directions. For size_mb the keys of r1 to r4 are 0,
    // 7.5, 2 and 0: ascending gives 1432 and descending 2314, with 1 ahead of 4 both times.
    const Case cases[] = {
        // Link cells sort by what they show ("URL >>" or nothing), not by the address.
        {"page_url", "2413", "1324"},
        {"is_new", "2413", "1324"},
        // Missing and unreadable numbers count as 0; texts with blanks are numbers.
        {"size_mb", "1432", "2314"},
        {"added_at", "4231", "1324"},
        // A key that is no column sorts as the text of that field.
        {"mood", "4213", "3124"},
    };
    for (const Case& c : cases) {
        // A new key starts ascending, and the second call with the same key turns it round.
        app.table().sort_by(c.key);
        EXPECT_EQ(ids(), c.ascending) << c.key;
        EXPECT_FALSE(app.table().sort_reverse());
        app.table().sort_by(c.key);
        EXPECT_EQ(ids(), c.descending) << c.key;
        EXPECT_TRUE(app.table().sort_reverse());
    }
}

TEST_F(TableTest, CurationFilterShowsOnlyThatMarkInSortOrderAndIsStored)
{
    Json a = make_record("a", "Zulu", "A");
    a["curation_status"] = "reject";
    Json b = make_record("b", "Alpha", "B");
    Json c = make_record("c", "Mike", "C");
    c["curation_status"] = "reject";
    Json d = make_record("d", "Bravo", "D");
    d["curation_status"] = "favorite";
    make_root(dir / "root", catalog_of({a, b, c, d}));
    MusicLibraryApp& app = start();
    QComboBox* combo = app.table().curation_filter_combo();
    // The entries are all, favourites, rejected and unmarked, in that order; the indexes used
    // below rely on it.
    ASSERT_EQ(combo->count(), 4);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("Alle"));
    EXPECT_EQ(combo->itemText(2), QStringLiteral("✕ Abgelehnt"));

    combo->setCurrentIndex(2);
    // setCurrentIndex does not emit activated, which Qt sends only for a choice made by the user.
    // The test therefore emits it, as the filter reacts to that signal.
    emit combo->activated(2);
    EXPECT_EQ(app.table().curation_filter_key(), "reject");
    // Zulu comes first in the catalog, so seeing Mike first shows that the filtered rows are still
    // sorted by title.
    EXPECT_EQ(visible_titles(app), (std::vector<std::string>{"Mike", "Zulu"}));
    EXPECT_EQ(string_field(settings_on_disk(), "curation_filter"), "reject");

    combo->setCurrentIndex(3);
    emit combo->activated(3);
    // Record b has no curation_status at all. A missing mark counts as unmarked.
    EXPECT_EQ(visible_titles(app), (std::vector<std::string>{"Alpha"}));
    combo->setCurrentIndex(0);
    emit combo->activated(0);
    EXPECT_EQ(visible_titles(app).size(), 4u);
}

TEST_F(TableTest, HeadingClicksToggleDirectionAndTiesKeepCatalogOrder)
{
    auto rec = [](const std::string& id, std::optional<double> duration) {
        Json r = make_record(id, "T" + id, "C");
        if (duration) r["duration"] = *duration;
        else r.erase("duration");
        return r;
    };
    // The missing duration of b and the 0 of c tie, as do the two thirties of a and d, which gives
    // two pairs to check the order of ties with.
    make_root(dir / "root", catalog_of({rec("a", 30), rec("b", std::nullopt), rec("c", 0), rec("d", 30), rec("e", 10)}));
    // The heading clicks need a window that is shown and laid out.
    MusicLibraryApp& app = start_shown();
    click_heading(app, "duration");
    // The keys are b 0, c 0, e 10, a 30 and d 30. Descending therefore puts a, d before e and b,
    // c, with each pair still in catalog order.
    EXPECT_EQ(visible_titles(app), (std::vector<std::string>{"Tb", "Tc", "Te", "Ta", "Td"}));
    EXPECT_EQ(app.status_text(), app.qtext("sorted", {{"key", column_label("duration", "de")}, {"direction", "aufsteigend"}}));
    click_heading(app, "duration");
    // Descending is not the reverse of ascending: ties stay in catalog order.
    EXPECT_EQ(visible_titles(app), (std::vector<std::string>{"Ta", "Td", "Te", "Tb", "Tc"}));
    EXPECT_EQ(app.status_text(), app.qtext("sorted", {{"key", column_label("duration", "de")}, {"direction", "absteigend"}}));
    // The sort key and direction must be on disk after the clicks, without closing the program.
    const Json settings = settings_on_disk();
    EXPECT_EQ(string_field(settings, "sort_key"), "duration");
    EXPECT_TRUE(settings.value("sort_reverse", false));
    click_heading(app, "title");
    EXPECT_EQ(app.table().sort_key(), "title");
    // A different heading starts ascending again and does not take over the descending direction
    // of the previous column.
    EXPECT_FALSE(app.table().sort_reverse());
    EXPECT_EQ(visible_titles(app).front(), "Ta");
}

TEST_F(TableTest, QualitySignalSortsByLabelAndTextSortsByCodePoints)
{
    auto scored = [](const std::string& id, const std::string& title, double score) {
        Json r = make_record(id, title, "C");
        r["quality_score"] = score;
        return r;
    };
    // Scores of 10, 90 and three times 60 produce one red, one green and three yellow lights. The
    // titles of the yellow rows are chosen so that sorting them by title would give a different
    // order.
    make_root(dir / "root", catalog_of({scored("r", "red", 10), scored("g", "green", 90), scored("y", "yellow", 60),
                                        scored("s", "Éclair", 60), scored("e", "", 60)}));
    MusicLibraryApp& app = start();
    // The labels are sorted as text, so the order is not one of quality: green lies between yellow
    // and red.
    app.table().sort_by("quality_signal");
    const std::vector<std::string> titles = visible_titles(app);
    // Gelb before Gruen before Rot; the three yellow rows keep catalog order.
    EXPECT_EQ(titles, (std::vector<std::string>{"yellow", "Éclair", "", "green", "red"}));
    app.table().sort_by("title");
    // Empty first, then byte order of the case-folded text ("é" after "z").
    EXPECT_EQ(visible_titles(app), (std::vector<std::string>{"", "green", "red", "yellow", "Éclair"}));
    // The score column sorts by number, which puts 10 first and 90 last, unlike the labels above.
    app.table().sort_by("quality_score");
    EXPECT_EQ(visible_titles(app).front(), "red");
    EXPECT_EQ(visible_titles(app).back(), "green");
}

TEST_F(TableTest, CellsCarryAlignmentLicenceColoursAndCurationLook)
{
    Json fav = make_record("a", "Fav", "A", "CC0");
    fav["curation_status"] = "favorite";
    Json rej = make_record("b", "Rej", "B", "CC BY 4.0");
    rej["curation_status"] = "reject";
    Json plain = make_record("c", "Plain", "C", "");
    make_root(dir / "root", catalog_of({fav, rej, plain}));
    MusicLibraryApp& app = start();
    auto* model = app.table().model();
    // Fixes the row numbers used below: 0 is the favourite, 1 the unmarked record and 2 the
    // rejected one.
    ASSERT_EQ(visible_titles(app), (std::vector<std::string>{"Fav", "Plain", "Rej"}));
    const int duration = column_index("duration");
    const int title = column_index("title");
    const int mark = column_index("curation_status");
    EXPECT_EQ(model->data(model->index(0, duration), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
              Qt::AlignRight);
    EXPECT_EQ(model->data(model->index(0, title), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
              Qt::AlignLeft);
    EXPECT_EQ(model->data(model->index(0, duration)).toString(), QStringLiteral("61.0"));
    EXPECT_EQ(model->data(model->index(0, mark)).toString(), QStringLiteral("★"));
    EXPECT_EQ(model->data(model->index(2, mark)).toString(), QStringLiteral("✕"));
    // A record without a mark still shows a sign, so the column is not empty for it.
    EXPECT_EQ(model->data(model->index(1, mark)).toString(), QStringLiteral("○"));

    // The tint follows the licence, not the mark: CC0 is green, CC BY yellow and an empty licence
    // red. It is read from the title cell, so it covers more than the licence column.
    auto background = [&](int row) { return model->data(model->index(row, title), Qt::BackgroundRole).value<QBrush>().color().name(); };
    EXPECT_EQ(background(0), QStringLiteral("#eef8ef"));
    EXPECT_EQ(background(2), QStringLiteral("#fff6d8"));
    EXPECT_EQ(background(1), QStringLiteral("#ffecef"));
    // The text colour follows the curation mark, independently of the tint behind it.
    auto foreground = [&](int row) { return model->data(model->index(row, title), Qt::ForegroundRole); };
    EXPECT_EQ(foreground(0).value<QBrush>().color().name(), QStringLiteral("#047857"));
    EXPECT_EQ(foreground(2).value<QBrush>().color().name(), QStringLiteral("#b91c1c"));
    // Unmarked rows get their text colour with the tint, not the palette's.
    EXPECT_EQ(foreground(1).value<QBrush>().color().name(), QStringLiteral("#111827"));
    EXPECT_TRUE(model->data(model->index(0, title), Qt::FontRole).value<QFont>().bold());
    // An unmarked row returns no font at all, so the view uses its own.
    EXPECT_FALSE(model->data(model->index(1, title), Qt::FontRole).isValid());

    EXPECT_EQ(app.table().view()->verticalHeader()->defaultSectionSize(), 24);
    // The real height of a row is checked as well as the default, since a single section could
    // have been given another size.
    EXPECT_EQ(app.table().view()->rowHeight(0), 24);
}

TEST_F(TableTest, CachedCellsFollowLanguageThresholdsAndMarks)
{
    Json catalog = small_catalog();
    catalog["records"][0]["quality_score"] = 80; // 78 after the profile: green
    make_root(dir / "root", catalog);
    MusicLibraryApp& app = start();
    auto* model = app.table().model();
    const int quality = column_index("quality_signal");
    const int mark = column_index("curation_status");
    // The row is looked up through the record because the table is sorted and the catalog position
    // does not tell where the record is shown.
    const int row = app.table().visible_index_for_record(app.library().record_by_identity("t-1"));
    ASSERT_GE(row, 0);
    EXPECT_EQ(model->data(model->index(row, quality)).toString(), QStringLiteral("Gruen"));

    // The profile score of 78 is below the new limit of 90, so the light drops from green to
    // yellow. The setting is changed behind the table's back; apply_filter makes it take effect.
    app.settings()["quality_green_min"] = 90;
    app.table().apply_filter();
    EXPECT_EQ(model->data(model->index(row, quality)).toString(), QStringLiteral("Gelb"));

    app.set_language("en");
    // No apply_filter is called here: changing the language has to refresh cached cells and
    // headings by itself.
    EXPECT_EQ(model->data(model->index(row, quality)).toString(), QStringLiteral("Yellow"));
    EXPECT_EQ(model->headerData(quality, Qt::Horizontal).toString(), qs(column_label("quality_signal", "en")));
    // The search index follows the language too.
    app.table().filter_entry()->setText(QStringLiteral("green - safe"));
    app.table().on_search_filter_changed();
    // The query is an English risk label. It can only match if the index texts were rebuilt in
    // English, and it fits one of the three records.
    EXPECT_EQ(app.table().visible_records().size(), 1u);
    app.table().filter_entry()->clear();
    app.table().on_search_filter_changed();

    // Marking a record may start the builder, so an empty runner takes its place.
    app.set_builder_runner([](const std::vector<std::string>&, MusicLibraryApp::BuilderCallback) {});
    app.curation_control().set_curation_records({app.library().record_by_identity("t-1")}, "reject");
    // The mark may have refreshed the rows, so the earlier row number is not reused.
    const int after = app.table().visible_index_for_record(app.library().record_by_identity("t-1"));
    EXPECT_EQ(model->data(model->index(after, mark)).toString(), QStringLiteral("✕"));
}

TEST_F(TableTest, AnUnscoredRecordsLightFindsItsCompressedFileWithoutWriting)
{
    // No score: the traffic light follows the rules, which ask whether the
    // file exists. The file was compressed away; its compressed sibling
    // counts from the start, whether or not the pointer ever passed over it.
    Json moved = make_record("m", "Moved", "M");
    moved["local_path"] = "assets/music_cache/tracks/moved.ogg";
    Json gone = make_record("g", "Gone", "G");
    gone["local_path"] = "assets/music_cache/tracks/gone.ogg";
    make_root(dir / "root", catalog_of({moved, gone}));
    const fs::path tracks = dir / "root" / "assets" / "music_cache" / "tracks";
    // The sibling shares the stem and ends in "_vel1.opus". Only "moved" gets one; "gone" has
    // neither the original nor a sibling.
    write_text_file(tracks / "moved_vel1.opus", "x");
    // Taken before the program starts, so a write during loading would be noticed too.
    const std::string before = read_text_file(paths().catalog);
    MusicLibraryApp& app = start_shown();
    auto* model = app.table().model();
    const int quality = column_index("quality_signal");
    const int moved_row = app.table().visible_index_for_record(app.library().record_by_identity("m"));
    const int gone_row = app.table().visible_index_for_record(app.library().record_by_identity("g"));
    // The stored path points to a missing file, yet the light is yellow because the sibling was
    // found. The other record turns red, which shows that the file made the difference.
    EXPECT_EQ(model->data(model->index(moved_row, quality)).toString(), QStringLiteral("Gelb"));
    EXPECT_EQ(model->data(model->index(gone_row, quality)).toString(), QStringLiteral("Rot"));
    // Looking wrote nothing.
    ASSERT_TRUE(app.library().writer().flush(10000));
    // The writer was flushed first, so a queued write would already be in the file. The whole text
    // is compared, not just the path.
    EXPECT_EQ(read_text_file(paths().catalog), before);
    EXPECT_EQ(string_field(*app.library().record_by_identity("m"), "local_path"), "assets/music_cache/tracks/moved.ogg");

    // Hovering the Local link relinks the record, in memory at once and in
    // the catalog through the writer; the light stays what it was.
    auto hover_local = [&](int row) {
        const QModelIndex link = model->index(row, column_index("local_path"));
        app.table().view()->scrollTo(link);
        // The cell's rectangle is read after scrollTo. Before scrolling it could lie outside the
        // viewport, and the event would miss the link.
        const QPoint pos = app.table().view()->visualRect(link).center();
        QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(app.table().view()->viewport()->mapToGlobal(pos)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        // The event goes straight to the viewport, so the test does not depend on where the real
        // pointer is or whether the platform lets it move.
        QApplication::sendEvent(app.table().view()->viewport(), &move);
    };
    hover_local(moved_row);
    EXPECT_EQ(string_field(*app.library().record_by_identity("m"), "local_path"),
              "assets/music_cache/tracks/moved_vel1.opus");
    // Memory changes at once but the catalog goes through a background writer, so the file may be
    // read only after this flush.
    ASSERT_TRUE(app.library().writer().flush(10000));
    const Json stored = read_json_file(paths().catalog).value_or(Json::object());
    EXPECT_EQ(stored["records"][0]["local_path"], "assets/music_cache/tracks/moved_vel1.opus");
    EXPECT_EQ(stored["records"][1]["local_path"], "assets/music_cache/tracks/gone.ogg");
    // The refresh derives the light again from the new path. It stays yellow, because the same
    // file was already counted before the relink.
    app.table().apply_filter();
    EXPECT_EQ(model->data(model->index(moved_row, quality)).toString(), QStringLiteral("Gelb"));

    // A miss under the pointer is remembered until the next load: moving
    // over the cell does not search the folder again.
    hover_local(gone_row);
    // The sibling appears only after the first miss. The second hover must leave the path alone,
    // because the miss is remembered.
    write_text_file(tracks / "gone_vel1.opus", "x");
    hover_local(gone_row);
    EXPECT_EQ(string_field(*app.library().record_by_identity("g"), "local_path"), "assets/music_cache/tracks/gone.ogg");
    // Loading again drops the remembered misses. It also builds the rows anew, so the row number
    // is looked up afresh before hovering.
    app.load_records();
    const int gone_again = app.table().visible_index_for_record(app.library().record_by_identity("g"));
    hover_local(gone_again);
    EXPECT_EQ(string_field(*app.library().record_by_identity("g"), "local_path"),
              "assets/music_cache/tracks/gone_vel1.opus");

    // Any field changed in memory shows after the next refresh.
    (*app.library().records()[0])["size_mb"] = 12.5;
    // The field was changed directly, without telling the table. The refresh must notice this and
    // not show a cached cell.
    app.table().apply_filter();
    const int first = app.table().visible_index_for_record(app.library().records()[0]);
    EXPECT_EQ(model->data(model->index(first, column_index("size_mb"))).toString(), QStringLiteral("12.50"));
}

TEST_F(TableTest, AHeadingClickSortsByWhatTheCellsShowNow)
{
    // Unscored records: the traffic light says whether the file is there.
    Json a = make_record("a", "A", "C");
    a["local_path"] = "assets/music_cache/tracks/a.ogg";
    Json b = make_record("b", "B", "C");
    b["local_path"] = "assets/music_cache/tracks/b.ogg";
    make_root(dir / "root", catalog_of({a, b}));
    const fs::path tracks = dir / "root" / "assets" / "music_cache" / "tracks";
    write_text_file(tracks / "a.ogg", "x");
    MusicLibraryApp& app = start();
    app.table().sort_by("quality_signal");
    ASSERT_EQ(visible_titles(app), (std::vector<std::string>{"A", "B"})); // Gelb before Rot

    // The file moves from one record to the other behind the table's back.
    fs::remove(tracks / "a.ogg");
    write_text_file(tracks / "b.ogg", "x");
    app.table().sort_by("quality_signal"); // descending: Rot first
    // The titles look unchanged, but for a new reason: descending puts red first and a is now the
    // red one. With keys kept from the first sort the result would be B, A.
    EXPECT_EQ(visible_titles(app), (std::vector<std::string>{"A", "B"}));
    app.table().sort_by("quality_signal");
    // Ascending puts yellow first, which is now b.
    EXPECT_EQ(visible_titles(app), (std::vector<std::string>{"B", "A"}));
}

TEST_F(TableTest, RefreshDropsTheSelectionAndReselectingByKeysFocusesTheRow)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& app = start();
    TrackTable& table = app.table();
    table.select_row_only(1);
    ASSERT_EQ(table.selected_records().size(), 1u);
    // The details table has 27 field rows while something is selected and none otherwise; the
    // tests use that count to tell the two states apart.
    ASSERT_EQ(app.table().details()->topLevelItemCount(), 27);
    table.apply_filter();
    // Row numbers may mean other records after a refresh, so the selection is dropped and not
    // carried over. Callers who want it back select by keys, as below.
    EXPECT_TRUE(table.selected_records().empty());
    EXPECT_EQ(table.selected_record(), nullptr);
    // The details of the row that went away go with it.
    EXPECT_EQ(app.table().details()->topLevelItemCount(), 0);

    // The second argument names the row that gets the focus. It may differ from the first row
    // selected.
    table.select_records_by_keys({"t-3", "t-1"}, "t-3");
    const RecordList selected = table.selected_records();
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_EQ(string_field(*selected[0], "track_id"), "t-1"); // table order
    // selected[1] is t-3, the later of the two in table order, and it is the current row as
    // requested.
    EXPECT_EQ(app.table().view()->currentIndex().row(), table.visible_index_for_record(selected[1]));
    EXPECT_EQ(app.table().details()->topLevelItemCount(), 27);
    // The details follow the first selected row, not the focused one: they show t-1 while the
    // focus is on t-3.
    EXPECT_EQ(app.table().details()->topLevelItem(0)->text(1), QStringLiteral("Morning Rain"));

    // Keys that match no row change nothing.
    table.select_records_by_keys({"nope"}, "nope");
    // An unknown or empty key list must leave the existing selection alone and not clear it.
    EXPECT_EQ(table.selected_records().size(), 2u);
    table.select_records_by_keys({}, "");
    EXPECT_EQ(table.selected_records().size(), 2u);

    EXPECT_EQ(table.record_for_item(""), nullptr);
    EXPECT_EQ(table.record_for_item("x1"), nullptr);
    // The argument is a row number written as text. With three rows the valid ones are "0" to "2",
    // so "3" is just past the end; empty and non-numeric texts also give nullptr.
    EXPECT_EQ(table.record_for_item("3"), nullptr);
    EXPECT_EQ(table.record_for_item("0"), app.table().visible_records()[0]);
    // A null record is a permitted question and gives -1, the same kind of answer as for a record
    // that is not shown.
    EXPECT_EQ(table.visible_index_for_record(nullptr), -1);
}

TEST_F(TableTest, DetailsTableShowsTheFieldListWithDerivedValues)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& app = start();
    app.table().select_row_only(0);
    QTreeWidget* details = app.table().details();
    ASSERT_EQ(details->topLevelItemCount(), 27);
    // Collected by field name so that the checks do not depend on the row of each field. Only the
    // last row is checked by position.
    std::map<QString, QString> rows;
    for (int i = 0; i < details->topLevelItemCount(); ++i)
        rows[details->topLevelItem(i)->text(0)] = details->topLevelItem(i)->text(1);
    EXPECT_EQ(rows[QStringLiteral("title")], QStringLiteral("Morning Rain"));
    // This value is not stored in the catalog. It is derived and shown in the language of the
    // program.
    EXPECT_EQ(rows[QStringLiteral("license_risk")], app.qtext("license_risk_safe"));
    EXPECT_EQ(rows[QStringLiteral("duration")], QStringLiteral("61.0"));
    EXPECT_EQ(details->topLevelItem(26)->text(0), QStringLiteral("video_cli"));
    app.table().view()->clearSelection();
    // Clearing the selection in the view itself must empty the details, without a refresh of the
    // table.
    EXPECT_EQ(details->topLevelItemCount(), 0);
}

TEST_F(TableTest, CtrlAInTheEntrySelectsItsTextAndOnTheTableEveryRow)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& app = start_shown();
    app.activateWindow();
    // Keyboard focus counts only in the active window, so the test waits for that before sending
    // keys.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app));
    app.table().filter_entry()->setText(QStringLiteral("rain"));
    app.table().on_search_filter_changed();
    app.table().filter_entry()->clear();
    app.table().on_search_filter_changed();
    // One letter is enough to give Ctrl+A something to select in the entry, and the table rows
    // stay filtered by it.
    app.table().filter_entry()->setText(QStringLiteral("m"));
    app.table().filter_entry()->setFocus();
    QApplication::processEvents();
    QTest::keyClick(app.table().filter_entry(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(app.table().filter_entry()->selectedText(), QStringLiteral("m"));
    EXPECT_TRUE(app.table().selected_records().empty());
    EXPECT_FALSE(app.table().select_all_visible()); // the key belongs to the entry

    // Taken under the filter: selecting all must reach the visible rows, not the whole catalog.
    const std::size_t rows = app.table().visible_records().size();
    app.table().view()->setFocus();
    QApplication::processEvents();
    QTest::keyClick(app.table().view(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(app.table().selected_records().size(), rows);
    // The same call that returned false while the entry had the focus now returns true and reports
    // the count in the status line.
    EXPECT_TRUE(app.table().select_all_visible());
    EXPECT_EQ(app.status_text(), app.qtext("select_all", {{"count", rows}}));
}

TEST_F(TableTest, SearchIndexRebuildReportsTheCountAndNowPlayingLineFollowsTheRecord)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& app = start();
    app.table().rebuild_search_index_action();
    // The same message is expected in the status line and in the dialog, so both must report the
    // three records counted.
    const QString message = app.qtext("search_index_message", {{"count", 3}});
    EXPECT_EQ(app.status_text(), message);
    ASSERT_NE(dialogs->last("info"), nullptr);
    EXPECT_EQ(dialogs->last("info")->title, app.qtext("rebuild_search_index"));
    EXPECT_EQ(dialogs->last("info")->text, message);

    app.playback().update_current_file(app.library().records()[0], "");
    EXPECT_EQ(app.windowTitle(), QStringLiteral("Velmora - Morning Rain"));
    EXPECT_EQ(app.current_file_label->text(), QStringLiteral("Morning Rain"));
    // A record without a title falls back step by step: first the file name without its folder,
    // then "-" when there is no path either.
    auto untitled = std::make_shared<Json>(Json::object());
    app.playback().update_current_file(untitled, "/music/song.ogg");
    EXPECT_EQ(app.windowTitle(), QStringLiteral("Velmora - song.ogg"));
    app.playback().update_current_file(untitled, "");
    EXPECT_EQ(app.windowTitle(), QStringLiteral("Velmora - -"));
    app.playback().update_current_file(nullptr, "");
    // With no record at all the window shows only the program name, while the label still shows
    // "-".
    EXPECT_EQ(app.windowTitle(), QStringLiteral("Velmora"));
    EXPECT_EQ(app.current_file_label->text(), QStringLiteral("-"));

    app.table().show_row_color_legend();
    EXPECT_EQ(dialogs->last("info")->title, app.qtext("row_color_legend"));
}

TEST_F(TableTest, OddFieldTypesNeitherBreakFilterSortDetailsNorHover)
{
    // What a hand-edited or foreign catalog may hold: every field of a
    // column with a type the generator never writes.
    Json odd = Json::object();
    Json weird = Json::object();
    // Going through COLUMNS covers columns added later as well. One record gets a list in each
    // field, the other an object, and both are nested.
    for (const ColumnDef& column : COLUMNS) {
        odd[std::string(column.key)] = Json::array({1, "x", nullptr, Json::object({{"k", 2}})});
        weird[std::string(column.key)] = Json::object({{"nested", Json::array({true, 1.5})}});
    }
    // This record keeps a usable id while its other fields are odd; the next one has a number as
    // its id.
    odd["track_id"] = "odd";
    weird["track_id"] = 17;
    // These are single values of the wrong kind: "1e999" is too large for a double, -1e308 is
    // close to its lowest value, and booleans, numbers and lists stand where texts belong.
    Json numbers = Json::object({{"track_id", "num"}, {"title", 12.5}, {"creator", true}, {"duration", "abc"},
                                 {"quality_score", "1e999"}, {"size_mb", -1e308}, {"added_at", 20240101},
                                 {"page_url", 5}, {"local_path", false}, {"curation_status", Json::array({"reject"})}});
    make_root(dir / "root", catalog_of({odd, weird, numbers, make_record("plain", "Plain", "P")}));
    MusicLibraryApp& app = start_shown();
    ASSERT_EQ(app.library().records().size(), 4u);
    // No record is dropped for its odd types; the four must load and be shown.
    ASSERT_EQ(app.table().visible_records().size(), 4u);
    TrackTable& table = app.table();
    auto* model = table.model();
    for (const ColumnDef& column : COLUMNS) {
        for (int pass = 0; pass < 2; ++pass) {
            // Two passes with the same key sort in both directions. The row count shows that no
            // row was lost or doubled by unusual keys.
            table.sort_by(column.key);
            ASSERT_EQ(app.table().visible_records().size(), 4u) << column.key;
            // The returned value is ignored on purpose; what counts is that drawing such a cell
            // neither throws nor crashes.
            for (int r = 0; r < model->rowCount(); ++r) model->data(model->index(r, column_index(column.key)));
        }
    }
    for (const char* query : {"x", "nested", "plain", "1"}) {
        app.table().filter_entry()->setText(qs(query));
        // The result of these queries is not checked, only that searching nested values works. The
        // count after clearing shows that the rows come back.
        table.on_search_filter_changed();
    }
    app.table().filter_entry()->clear();
    table.on_search_filter_changed();
    EXPECT_EQ(app.table().visible_records().size(), 4u);
    for (int row = 0; row < model->rowCount(); ++row) {
        table.select_row_only(row);
        EXPECT_EQ(app.table().details()->topLevelItemCount(), 27);
        for (const ColumnDef& column : COLUMNS) {
            const QModelIndex index = model->index(row, column_index(column.key));
            // The pointer passes over every column, since link columns react to hovering and would
            // try to read a list or a number as a path or address.
            app.table().view()->scrollTo(index);
            const QPoint pos = app.table().view()->visualRect(index).center();
            QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(app.table().view()->viewport()->mapToGlobal(pos)),
                             Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(app.table().view()->viewport(), &move);
        }
    }
    // Fitting the widths measures the texts of the visible columns and so formats the odd values
    // once more in another place.
    app.columns().autofit_columns(app.columns().visible_column_keys());
    // An error caught and reported in a dialog would not fail the earlier checks, so the dialogs
    // are counted too.
    EXPECT_EQ(dialogs->calls.size(), 0u) << dialogs->transcript();
}

TEST_F(TableTest, ActionRecordsFallBackFromSelectionToVisibleToAll)
{
    make_root(dir / "root", small_catalog());
    MusicLibraryApp& app = start();
    TrackTable& table = app.table();
    // Nothing is selected and no filter is set, so the visible rows are the whole catalog.
    EXPECT_EQ(table.action_records().size(), 3u);
    app.table().filter_entry()->setText(QStringLiteral("night"));
    table.on_search_filter_changed();
    EXPECT_EQ(table.action_records().size(), 1u);
    app.table().filter_entry()->setText(QStringLiteral("no such track"));
    table.on_search_filter_changed();
    // No selection and no visible row: the action falls back to the three records of the catalog.
    // An empty filter result therefore does not limit an action to nothing.
    EXPECT_EQ(table.action_records().size(), 3u);
    app.table().filter_entry()->clear();
    table.on_search_filter_changed();
    table.select_row_only(2);
    ASSERT_EQ(table.action_records().size(), 1u);
    // The selection comes first: one selected row outweighs the three visible ones, and it must be
    // the very record shown there.
    EXPECT_EQ(table.action_records()[0], app.table().visible_records()[2]);
}

} // namespace
} // namespace vel::test
