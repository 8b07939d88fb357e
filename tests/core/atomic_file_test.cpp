// The atomic file writer: links planted where a temporary file would go,
// temporary files swapped before the rename, and what a killed writer leaves.
#include "core/atomic_file.h"
#include "core/curation_store.h"
#include "core/paths.h"
#include "core/settings.h"

#include "support/test_support.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

using namespace vel;
using namespace vel::test;

namespace {

const std::string OUTSIDE_BYTES = "outside, must stay as it is\n";

bool is_link(const fs::path& p)
{
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(p, ec));
}

std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A process id that no running process has.
long long dead_pid()
{
    QProcess process;
    process.start(QStringLiteral("true"), {});
    process.waitForStarted(10000);
    const long long pid = process.processId();
    process.waitForFinished(10000);
    return pid;
}

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = make_working_folder(dir / "root");
        outside = dir / "outside.txt";
        write_text_file(outside, OUTSIDE_BYTES);
    }
    TempDir dir;
    fs::path root, outside;
};

} // namespace

TEST_F(AtomicFileTest, PlantedLinksAreNeverWrittenThroughAndNeverBecomeTheTarget)
{
    // Links at the old fixed temporary names, and at the target itself.
    struct Case {
        const char* name;
        fs::path link;
        std::function<void()> save;
        fs::path target;
    };
    Json store = load_curation_data();
    const Case cases[] = {
        {"settings .tmp", paths().settings.string() + ".tmp", [] { save_settings(Json{{"volume", 55}}); }, paths().settings},
        {"store .tmp", paths().curation.string() + ".tmp", [&] { save_curation_data(store); }, paths().curation},
        {"settings itself", paths().settings, [] { save_settings(Json{{"volume", 56}}); }, paths().settings},
        {"catalog-like file", paths().cache_dir / "plain.json", [] { write_json_atomic(paths().cache_dir / "plain.json", Json{{"a", 1}}); },
         paths().cache_dir / "plain.json"},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove(c.link, ec);
        fs::create_symlink(outside, c.link);
        c.save();
        EXPECT_EQ(read_text_file(outside), OUTSIDE_BYTES) << c.name;
        EXPECT_FALSE(is_link(c.target)) << c.name << ": the target became a link";
        EXPECT_TRUE(fs::is_regular_file(c.target)) << c.name;
        EXPECT_TRUE(load_settings(c.target).is_object()) << c.name;
        EXPECT_FALSE(load_settings(c.target).empty()) << c.name;
        if (c.link != c.target) fs::remove(c.link, ec);
    }
    EXPECT_EQ(load_settings()["volume"], 56);
    EXPECT_EQ(load_curation_data()["version"], 1);
}

TEST_F(AtomicFileTest, TemporaryFileSwappedForALinkBeforeTheRenameIsRefused)
{
    const fs::path target = paths().cache_dir / "data.txt";
    write_text_file(target, "old");
    {
        AtomicFile file(target);
        file.write("new");
        const fs::path temp = file.temp_path();
        EXPECT_EQ(temp.parent_path(), target.parent_path());
        fs::remove(temp);
        fs::create_symlink(outside, temp);
        EXPECT_THROW(file.commit(), std::runtime_error);
    }
    EXPECT_EQ(read_text_file(target), "old");
    EXPECT_EQ(read_text_file(outside), OUTSIDE_BYTES);
    EXPECT_FALSE(is_link(target));
    EXPECT_EQ(names_in(paths().cache_dir), (std::vector<std::string>{"data.txt", "music_library.json"}));
}

TEST_F(AtomicFileTest, ConcurrentWritersUseTheirOwnTemporaryFiles)
{
    const fs::path target = paths().cache_dir / "shared.txt";
    const std::string a(200000, 'a'), b(200000, 'b');
    AtomicFile first(target), second(target);
    EXPECT_NE(first.temp_path(), second.temp_path());
    std::thread t1([&] { first.write(a); }), t2([&] { second.write(b); });
    t1.join();
    t2.join();
    first.commit();
    EXPECT_EQ(read_text_file(target), a);
    second.commit();
    EXPECT_EQ(read_text_file(target), b);
}

TEST_F(AtomicFileTest, LeftoversOfEndedWritersAreRemovedOthersStay)
{
    const fs::path cache = paths().cache_dir;
    const std::string gone = std::to_string(dead_pid());
    ASSERT_NE(::kill(static_cast<pid_t>(std::stoll(gone)), 0), 0);
    const std::string alive = std::to_string(static_cast<long long>(::getpid()));
    const std::vector<std::string> removed = {
        "music_library.html.tmp-" + gone + "-0123456789abcdef",
        "music_library.sqlite.tmp-" + gone + "-0123456789abcdef-journal",
        "music_library.ods.tmp-" + gone + "-0123456789abcdef.Xy12Ab",
        "velmora_settings.json.tmp-" + gone, // the older form without the random part
    };
    const std::vector<std::string> kept = {
        "music_library.csv.tmp-" + alive + "-0123456789abcdef", // a live writer's
        "notes.tmp-words.txt",                                   // not a temporary name
        ".tmp-" + gone,                                          // nothing before the suffix
        "music_library.json",
    };
    for (const auto& n : removed) write_text_file(cache / n, "x");
    for (const auto& n : kept)
        if (n != "music_library.json") write_text_file(cache / n, "x");
    // A link with a temporary name goes as a link; what it points at stays.
    const std::string link = "music_library.xml.tmp-" + gone + "-00000000000000ff";
    fs::create_symlink(outside, cache / link);
    EXPECT_EQ(remove_stale_temp_files(cache), static_cast<int>(removed.size()) + 1);
    std::vector<std::string> want = kept;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(cache), want);
    EXPECT_EQ(read_text_file(outside), OUTSIDE_BYTES);
}

TEST(AtomicTempNames, RecogniseTheWriterProcess)
{
    struct Case {
        const char* name;
        bool temp;
        long long pid;
    };
    const Case cases[] = {
        {"a.json.tmp-123-0123456789abcdef", true, 123},
        {"a.json.tmp-123", true, 123},
        {"a.sqlite.tmp-77-00000000000000ab-journal", true, 77},
        {"a.ods.tmp-77-00000000000000ab.Xy12Ab", true, 77},
        {"a.json.tmp", false, 0},
        {"a.json.tmp-", false, 0},
        {"a.json.tmp-x12", false, 0},
        {"a.json.tmp-12x", false, 0},
        {"a.json.tmp-0", false, 0},
        {".tmp-55", false, 0},
        {"song.tmp-2023-remix.mp3", false, 0}, // a user's file, whatever its name suggests
        {"a.json.tmp-12-0123456789ABCDEF", false, 0},
    };
    for (const auto& c : cases) {
        long long pid = 0;
        EXPECT_EQ(is_atomic_temp_name(c.name, &pid), c.temp) << c.name;
        if (c.temp) {
            EXPECT_EQ(pid, c.pid) << c.name;
        }
    }
}
