#include "core/catalog_file.h"
#include "core/derived.h"
#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/text.h"
#include "support/test_support.h"

#include <QLockFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace vel {
namespace {

using test::read_text_file;
using test::TempDir;
using test::write_text_file;

std::vector<std::string> folder_entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

Json sample_catalog()
{
    return Json::parse(R"({
      "generator": "gen 1",
      "records": [
        {"track_id": "a", "title": "Straße", "creator": "X", "custom": [1, 2]},
        {"track_id": "b", "title": "Two", "creator": "Y"}
      ],
      "tracks": 2,
      "zz_last": {"keep": true}
    })");
}

class CatalogFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        catalog = dir / "music_library.json";
        write_text_file(catalog, dump_json(Json(sample_catalog())));
    }
    TempDir dir;
    fs::path catalog;
};

TEST(CatalogRead, BadFilesGiveAnErrorOrARepairedDocumentNeverACrash)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool error;
        std::size_t records;
    };
    const Case cases[] = {
        {"empty", "", true, 0},
        {"not utf-8", "{\"records\": [{\"title\": \"\xff\xfe\"}]}", true, 0},
        {"invalid json", "{\"records\": [", true, 0},
        {"a list", "[{\"title\": \"x\"}]", true, 0},
        {"a number", "5", true, 0},
        {"records an object", R"({"records": {"title": "x"}})", false, 0},
        {"records a number", R"({"records": 3})", false, 0},
        {"records missing", R"({"tracks": 0})", false, 0},
        {"non-object entries", R"({"records": [1, "x", null, [], {"title": 5, "license": ["CC0"]}]})", false, 1},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_text_file(dir / "music_library.json", c.bytes);
        const CatalogRead read = CatalogFile(dir / "music_library.json").read();
        EXPECT_FALSE(read.missing) << c.name;
        EXPECT_EQ(!read.error.empty(), c.error) << c.name << ": " << read.error;
        EXPECT_EQ(read.document.has_value(), !c.error) << c.name;
        if (read.document) {
            ASSERT_TRUE((*read.document)["records"].is_array()) << c.name;
            EXPECT_EQ((*read.document)["records"].size(), c.records) << c.name;
        }
    }
}

TEST(CatalogRead, MissingFileAndDigest)
{
    TempDir dir;
    const CatalogRead missing = CatalogFile(dir / "nope.json").read();
    EXPECT_TRUE(missing.missing);
    EXPECT_FALSE(missing.document);
    EXPECT_TRUE(missing.error.empty());

    write_text_file(dir / "c.json", R"({"records": []})");
    const CatalogRead read = CatalogFile(dir / "c.json").read();
    EXPECT_EQ(read.bytes_sha1, sha1_hex(R"({"records": []})"));

    fs::create_directories(dir / "folder.json");
    EXPECT_FALSE(CatalogFile(dir / "folder.json").read().error.empty());
}

TEST_F(CatalogFileTest, ModifyKeepsUnknownKeysOrderAndNonAsciiText)
{
    CatalogFile(catalog).modify([](Json& document) {
        document["records"][1]["title"] = "Zwei";
        document["added_key"] = 1;
        return true;
    });
    const std::string text = read_text_file(catalog);
    const Json stored = Json::parse(text);
    std::vector<std::string> keys;
    for (const auto& item : stored.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"generator", "records", "tracks", "zz_last", "added_key"}));
    EXPECT_EQ(stored["records"][0]["custom"], Json::array({1, 2}));
    EXPECT_NE(text.find("\"title\": \"Straße\""), std::string::npos) << "non-ASCII must stay unescaped, indent 2";
    EXPECT_NE(text.find("\n  \"generator\""), std::string::npos);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"music_library.json"}) << "no temp or lock file left";
}

TEST_F(CatalogFileTest, ModifyReadsAfreshAndWritesNothingWhenAsked)
{
    CatalogFile file(catalog);
    write_text_file(catalog, R"({"records": [], "marker": "changed outside"})");
    std::string seen;
    file.modify([&](Json& document) {
        seen = document.value("marker", "");
        return false;
    });
    EXPECT_EQ(seen, "changed outside");
    EXPECT_EQ(read_text_file(catalog), R"({"records": [], "marker": "changed outside"})");
}

TEST_F(CatalogFileTest, ExceptionInsideModifyLeavesTheOldFileAndReleasesTheLock)
{
    const std::string before = read_text_file(catalog);
    CatalogFile file(catalog);
    EXPECT_THROW(file.modify([](Json& document) {
        document["records"] = Json::array();
        throw std::runtime_error("crash in the middle");
        return true;
    }),
                 std::runtime_error);
    EXPECT_EQ(read_text_file(catalog), before);
    EXPECT_FALSE(fs::exists(file.lock_path()));
    file.modify([](Json& document) {
        document["after"] = true;
        return true;
    });
    EXPECT_TRUE(Json::parse(read_text_file(catalog))["after"].get<bool>());
}

TEST_F(CatalogFileTest, FailedWriteLeavesTheOldFileIntact)
{
    const std::string before = read_text_file(catalog);
    // A file size limit makes the write of the new catalog fail part-way,
    // like a full disk (and unlike folder permissions it also binds root).
    struct rlimit old_limit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old_limit;
    limit.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::string error;
    try {
        CatalogFile(catalog).modify([](Json& document) {
            document["padding"] = std::string(100000, 'x');
            return true;
        });
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(error.empty()) << "a failed write must be reported";
    EXPECT_EQ(read_text_file(catalog), before);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"music_library.json"});
}

TEST_F(CatalogFileTest, ReadOnlyFolderIsReportedAndNothingChanges)
{
    if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    const std::string before = read_text_file(catalog);
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(write_manifest_records(catalog, Json::array()), std::runtime_error);
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_EQ(read_text_file(catalog), before);
}

TEST_F(CatalogFileTest, ModifyOfBrokenOrMissingCatalogThrowsAndKeepsTheBytes)
{
    for (const std::string& bytes : {std::string("{\"records\": ["), std::string("[1, 2]"), std::string("")}) {
        write_text_file(catalog, bytes);
        EXPECT_THROW(CatalogFile(catalog).modify([](Json&) { return true; }), std::runtime_error) << bytes;
        EXPECT_EQ(read_text_file(catalog), bytes);
    }
    EXPECT_THROW(CatalogFile(dir / "missing.json").modify([](Json&) { return true; }), std::runtime_error);
    EXPECT_FALSE(fs::exists(dir / "missing.json"));

    CatalogFile(dir / "new.json").modify_or_create([](Json& document) {
        document["records"] = Json::array();
        return true;
    });
    EXPECT_EQ(Json::parse(read_text_file(dir / "new.json")), Json::parse(R"({"records": []})"));
}

TEST_F(CatalogFileTest, LockHeldByALiveWriterMakesModifyFailAfterTheTimeout)
{
    CatalogFile file(catalog);
    EXPECT_EQ(file.lock_path(), dir / "music_library.json.lock");
    QLockFile other(qs(path_to_utf8(file.lock_path())));
    ASSERT_TRUE(other.tryLock(0));
    const std::string before = read_text_file(catalog);
    EXPECT_THROW(file.modify([](Json& document) {
        document["x"] = 1;
        return true;
    },
                             200),
                 std::runtime_error);
    EXPECT_EQ(read_text_file(catalog), before);
    other.unlock();
}

TEST_F(CatalogFileTest, StaleLockOfADeadProcessIsTakenOver)
{
    QProcess process;
    process.start(QStringLiteral("sleep"), {QStringLiteral("0.2")});
    ASSERT_TRUE(process.waitForStarted(10000));
    const qint64 dead_pid = process.processId();
    ASSERT_TRUE(process.waitForFinished(10000));
    ASSERT_GT(dead_pid, 0);
    CatalogFile file(catalog);
    // A lock file in QLockFile's own format whose process id is dead.
    QLockFile probe(qs(path_to_utf8(dir / "probe.lock")));
    ASSERT_TRUE(probe.tryLock(0));
    std::string contents = read_text_file(dir / "probe.lock");
    probe.unlock();
    contents = std::to_string(static_cast<long long>(dead_pid)) + contents.substr(contents.find('\n'));
    write_text_file(file.lock_path(), contents);
    // Pids of ended children are not handed out again within this test.
    ASSERT_NE(::kill(static_cast<pid_t>(dead_pid), 0), 0);

    file.modify([](Json& document) {
        document["taken_over"] = true;
        return true;
    },
                2000);
    EXPECT_TRUE(Json::parse(read_text_file(catalog))["taken_over"].get<bool>());
    EXPECT_FALSE(fs::exists(file.lock_path()));
}

TEST_F(CatalogFileTest, LockFileWithoutALiveHolderIsTakenOverAtOnce)
{
    // What a kill leaves: an empty file (killed between creating and filling
    // it), junk, a process id that is gone; and a link someone planted.
    QProcess process;
    process.start(QStringLiteral("true"), {});
    ASSERT_TRUE(process.waitForStarted(10000));
    const long long gone = process.processId();
    ASSERT_TRUE(process.waitForFinished(10000));
    const fs::path outside = dir / "outside.txt";
    write_text_file(outside, "outside");
    struct Case {
        const char* name;
        std::string contents;
        bool link;
    };
    const Case cases[] = {
        {"empty", "", false},
        {"junk", "not a lock file\n", false},
        {"gone process", std::to_string(gone) + "\nvelmora-catalog\n" + "somehost\n", false},
        {"link", "", true},
    };
    CatalogFile file(catalog);
    for (const auto& c : cases) {
        if (c.link)
            fs::create_symlink(outside, file.lock_path());
        else
            write_text_file(file.lock_path(), c.contents);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_NO_THROW(file.modify([&](Json& document) {
            document["taken_over"] = c.name;
            return true;
        },
                                    3000))
            << c.name;
        const auto waited = std::chrono::steady_clock::now() - started;
        EXPECT_LT(waited, std::chrono::milliseconds(1000)) << c.name;
        EXPECT_EQ(Json::parse(read_text_file(catalog))["taken_over"], c.name);
        EXPECT_FALSE(fs::exists(file.lock_path())) << c.name;
        EXPECT_EQ(read_text_file(outside), "outside") << c.name;
    }
}

TEST_F(CatalogFileTest, HeldLockIsNeverOvertakenEvenWhenItsFileLooksStale)
{
    CatalogFile file(catalog);
    std::atomic<bool> inside{false}, release{false};
    std::thread holder([&] {
        file.modify([&](Json& document) {
            // Whatever the file says, a live holder keeps the lock.
            write_text_file(file.lock_path(), "");
            inside = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            document["holder"] = true;
            return true;
        });
    });
    while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_THROW(file.modify([](Json& document) {
        document["intruder"] = true;
        return true;
    },
                             300),
                 std::runtime_error);
    release = true;
    holder.join();
    const Json stored = Json::parse(read_text_file(catalog));
    EXPECT_TRUE(stored.value("holder", false));
    EXPECT_FALSE(stored.contains("intruder"));
}

TEST_F(CatalogFileTest, CommitReportsDigestsGuardsOnThemAndUndoesOnFailure)
{
    CatalogFile file(catalog);
    CatalogCommitOptions options;
    options.digests = true;
    options.keep_document = true;
    const std::string before = read_text_file(catalog);
    const CatalogCommit first = file.commit([](Json& document) {
        document["step"] = 1;
        return true;
    }, options);
    EXPECT_TRUE(first.written);
    EXPECT_EQ(first.read_sha1, sha1_hex(before));
    EXPECT_EQ(first.written_sha1, sha1_hex(read_text_file(catalog)));
    ASSERT_TRUE(first.document);
    EXPECT_EQ((*first.document)["step"], 1);

    // Guarded on a digest that is no longer the file's: nothing runs.
    CatalogCommitOptions guarded;
    guarded.only_if_sha1 = first.read_sha1;
    bool ran = false;
    EXPECT_FALSE(file.commit([&](Json&) { return ran = true; }, guarded).written);
    EXPECT_FALSE(ran);
    guarded.only_if_sha1 = first.written_sha1;
    EXPECT_TRUE(file.commit([&](Json& document) { document["step"] = 2; return ran = true; }, guarded).written);

    // A change that throws, and a write that fails, both call the undo.
    int undone = 0;
    CatalogCommitOptions undo;
    undo.write_failed = [&] { ++undone; };
    EXPECT_THROW(file.commit([](Json&) -> bool { throw std::runtime_error("half done"); }, undo), std::runtime_error);
    struct rlimit old_limit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old_limit;
    limit.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    EXPECT_THROW(file.commit([](Json& document) {
        document["padding"] = std::string(100000, 'x');
        return true;
    }, undo),
                 std::runtime_error);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(undone, 2);
    EXPECT_EQ(Json::parse(read_text_file(catalog))["step"], 2);
}

TEST_F(CatalogFileTest, ConcurrentWritersLoseNoChange)
{
    CatalogFile(catalog).modify([](Json& document) {
        document["counter"] = 0;
        return true;
    });
    auto writer = [&] {
        for (int i = 0; i < 15; ++i) {
            CatalogFile(catalog).modify([](Json& document) {
                const int seen = document["counter"].get<int>();
                // Widens the window between read and write that the lock closes.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                document["counter"] = seen + 1;
                return true;
            });
        }
    };
    std::thread a(writer), b(writer);
    a.join();
    b.join();
    EXPECT_EQ(Json::parse(read_text_file(catalog))["counter"].get<int>(), 30);
}

TEST_F(CatalogFileTest, WriteManifestRecordsReplacesTheListWithoutRuntimeFields)
{
    Json records = Json::array();
    records.push_back({{"track_id", "n"}, {"title", "New"}, {"license_risk", "Rot - pruefen"},
                       {"license_risk_reason", "x"}, {"track_structure", "Neutral"}, {"track_structure_reason", "y"},
                       {"loudness_hint", "Pruefen"}, {"loudness_reason", "z"}, {"curation_status", "favorite"}});
    write_manifest_records(catalog, records, Json{{"catalog_recovery", {{"added", 1}}}, {"generator", "app"}});
    const Json stored = Json::parse(read_text_file(catalog));
    EXPECT_EQ(stored["records"], Json::parse(R"([{"track_id": "n", "title": "New", "curation_status": "favorite"}])"));
    EXPECT_EQ(stored["tracks"], 1);
    EXPECT_EQ(stored["generator"], "app");
    EXPECT_TRUE(stored["last_gui_edit"].is_string());
    EXPECT_EQ(stored["last_gui_edit"].get<std::string>().size(), 19u);
    EXPECT_EQ(stored["zz_last"], Json::parse(R"({"keep": true})"));
    EXPECT_EQ(stored["catalog_recovery"]["added"], 1);

    EXPECT_THROW(write_manifest_records(dir / "missing.json", Json::array()), std::runtime_error);
    write_text_file(catalog, "{oops");
    EXPECT_THROW(write_manifest_records(catalog, Json::array()), std::runtime_error);
    EXPECT_EQ(read_text_file(catalog), "{oops");
}

TEST_F(CatalogFileTest, UpdateFieldsChangesEveryStoredRecordSharingAnAlias)
{
    write_text_file(catalog, R"({"head": 1, "records": [
        {"track_id": "1", "title": "Song", "creator": "Band"},
        {"track_id": "2", "title": "SONG", "creator": "band"},
        {"track_id": "3", "title": "Other", "creator": "Band"},
        "not a record"
      ], "tail": 2})");
    const Json changed = {{"track_id", "1"}, {"title", "Song"}, {"creator", "Band"}};
    const int count = update_json_records_fields_in_file(catalog, {record_identity_aliases(changed)},
                                                         Json{{"is_new", false}, {"license_risk", "never stored"}},
                                                         "new_tracks_wizard");
    EXPECT_EQ(count, 2);
    const Json stored = Json::parse(read_text_file(catalog));
    EXPECT_EQ(stored["records"][0]["is_new"], false);
    EXPECT_EQ(stored["records"][1]["is_new"], false);
    EXPECT_FALSE(stored["records"][2].contains("is_new"));
    EXPECT_EQ(stored["records"][3], "not a record");
    EXPECT_FALSE(stored["records"][0].contains("license_risk"));
    EXPECT_EQ(stored["last_gui_edit_reason"], "new_tracks_wizard");
    EXPECT_EQ(stored["tracks"], 4);
    std::vector<std::string> keys;
    for (const auto& item : stored.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"head", "records", "tail", "tracks", "last_gui_edit", "last_gui_edit_reason"}));

    RecordList loaded = {std::make_shared<Json>(changed), std::make_shared<Json>(Json{{"title", "song"}, {"creator", "BAND"}}),
                         std::make_shared<Json>(Json{{"title", "x"}})};
    EXPECT_EQ(apply_updates_to_records(loaded, {record_identity_aliases(changed)}, Json{{"is_new", false}}), 2);
    EXPECT_EQ((*loaded[1])["is_new"], false);
    EXPECT_FALSE(loaded[2]->contains("is_new"));
}

TEST_F(CatalogFileTest, UpdateFieldsWithoutMatchOrFileWritesNothing)
{
    const std::string before = read_text_file(catalog);
    EXPECT_EQ(update_json_records_fields_in_file(catalog, {{"no-such-alias"}}, Json{{"x", 1}}, "r"), 0);
    EXPECT_EQ(update_json_records_fields_in_file(catalog, {}, Json{{"x", 1}}, "r"), 0);
    EXPECT_EQ(read_text_file(catalog), before);
    EXPECT_EQ(update_json_records_fields_in_file(dir / "missing.json", {{"a"}}, Json{{"x", 1}}, "r"), 0);
    EXPECT_FALSE(fs::exists(dir / "missing.json"));

    write_text_file(catalog, R"({"records": {"track_id": "a"}})");
    EXPECT_EQ(update_json_records_fields_in_file(catalog, {{"a"}}, Json{{"x", 1}}, "r"), 0);
    EXPECT_EQ(read_text_file(catalog), R"({"records": {"track_id": "a"}})");
}

TEST(CatalogReader, LargeObjectsParseLikeTheLibrary)
{
    // Repeated keys keep their first place and their last value, in small
    // objects and in large ones (found by hashing there).
    std::string big = "{";
    for (int i = 0; i < 5000; ++i) big += "\"k" + std::to_string(i % 4000) + "\": " + std::to_string(i) + ",";
    big += "\"nested\": {\"a\": 1, \"b\": [1, 2.5, -3, true, null, \"ü\"], \"a\": 2}, \"n\": 18446744073709551615}";
    const auto fast = parse_json_large(big);
    ASSERT_TRUE(fast);
    const Json reference = Json::parse(big);
    EXPECT_EQ(dump_json(*fast), dump_json(reference));
    EXPECT_EQ((*fast)["k5"], 4005);
    EXPECT_EQ(fast->size(), 4002u);

    std::string error;
    EXPECT_FALSE(parse_json_large("{\"a\": ", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(parse_json_large("\"\xff\""));
    // A byte-order mark and integers past 64 bits go to the slower parser.
    EXPECT_EQ(parse_json_large("\xef\xbb\xbf{\"a\": 1}").value_or(Json()), Json::parse(R"({"a": 1})"));
    EXPECT_TRUE(parse_json_large(R"({"big": 123456789012345678901234567890})"));
}

TEST(CatalogWriter, FastWriterGivesTheBytesOfDumpJson)
{
    Json edge = Json::parse(R"({"empty_object": {}, "empty_list": [], "nested": [[], [{}], {"a": [1, [2, []]]}],
        "numbers": [0, -1, 18446744073709551615, -9223372036854775808, 0.1, 1.0, -0.0, 1e300, 5e-324, 1.5e-7,
                    123456789012345678, 2.5e15, 1e16, 0.30000000000000004],
        "bools": [true, false, null],
        "text": "quote \" backslash \\ slash / tab \t nl \n cr \r ff \f bs \b nul \u0000 us \u001f del \u007f",
        "unicode": "Straße Σ 夜 🎵 \u2028",
        "": "empty key", "k\"ey": "escaped key"})");
    edge["broken utf-8"] = std::string("a\xff b \xc3 c \xe2\x82 d \xed\xa0\x80 e \xf4\x90\x80\x80 \xc0\xaf ok ü");
    edge[std::string("key \xfe")] = 1;
    edge["nan"] = std::numeric_limits<double>::quiet_NaN();
    edge["inf"] = -std::numeric_limits<double>::infinity();
    EXPECT_EQ(dump_json_fast(edge), dump_json(edge));

    // Random doubles from their bit patterns, random text bytes.
    std::mt19937_64 rng(7);
    Json many = Json::array();
    for (int i = 0; i < 3000; ++i) {
        const std::uint64_t bits = rng();
        double number;
        std::memcpy(&number, &bits, sizeof number);
        std::string text;
        for (int k = 0; k < 12; ++k) text += static_cast<char>(rng() % 256);
        many.push_back({{"n", number}, {"i", static_cast<std::int64_t>(bits)}, {"t", text}, {"l", {text, i}}});
    }
    EXPECT_EQ(dump_json_fast(many), dump_json(many));
    for (const Json& scalar : {Json(1), Json("x"), Json(nullptr), Json::object(), Json::array()})
        EXPECT_EQ(dump_json_fast(scalar), dump_json(scalar));
}

} // namespace
} // namespace vel
