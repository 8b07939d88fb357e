// Catalog recovery in the window: an old installation under a temporary
// XDG_DATA_HOME and a real snapshot, the quiet check after start-up, the
// review window's two tabs, the merge with its catalog diff, declined offers
// and the failures a user sees.

#include "frame_fixture.h"

#include "core/catalog_file.h"
#include "core/catalog_recovery.h"
#include "core/record.h"
#include "core/settings.h"
#include "core/snapshots.h"
#include "core/text.h"
#include "library/library.h"
#include "safety/recovery_window.h"

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>

namespace vel::test {
namespace {

// Reads the library in memory, so it shows whether a changed catalog was loaded again.
std::vector<std::string> titles(const Library& library)
{
    std::vector<std::string> out;
    for (const auto& record : library.records()) out.push_back(string_field(*record, "title"));
    return out;
}

// The end of the name tells the merge's own snapshot from the one SetUp makes. A missing folder
// gives an empty list. Nothing here waits for archives, so call it after the merge has reported.
std::vector<fs::path> snapshots_named(const std::string& suffix)
{
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(paths().snapshots_dir, ec))
        if (ends_with(path_to_utf8(entry.path().filename()), suffix)) out.push_back(entry.path());
    return out;
}

// SetUp leaves three states to compare: the current catalog with three records, an old
// installation with two, one of them already known, and a snapshot with four. What is lost is
// therefore o-1 and s-1, two entries.
class RecoveryWindowTest : public FrameTest {
protected:
    // The environment and both sources have to be in place before start(), which comes last, so
    // that the app meets a finished state on disk.
    void SetUp() override
    {
        FrameTest::SetUp();
        data_env.emplace("XDG_DATA_HOME", path_to_utf8(dir / "data"));
        // Keeps lookups in the home folder away from the real one of whoever runs the test.
        home_env.emplace("HOME", path_to_utf8(dir / "home"));
        fs::create_directories(dir / "home");
        make_root(dir / "root", small_catalog());
        // A file outside the cache and a link in it pointing out: no step
        // may touch either.
        write_text_file(dir / "music" / "outside.mp3", "outside");
        fs::create_directories(paths().tracks_dir);
        fs::create_symlink(dir / "music" / "outside.mp3", paths().tracks_dir / "link_out.mp3");
        // The old installation knows one lost track with its file.
        old_root = dir / "data" / "Velmora";
        // The path is relative to the old root, where the bytes are written below; the merge has
        // to look for the file there and not under the current root.
        Json old_song = make_record("o-1", "Old Song", "Oz");
        old_song["local_path"] = "assets/music_cache/tracks/old_song.mp3";
        write_text_file(old_root / "assets/music_cache/tracks/old_song.mp3", "old song bytes");
        write_text_file(old_root / "assets/music_cache/music_library.json",
                        dump_json(catalog_of({make_record("t-1", "Morning Rain", "Ada"), old_song})));
        // A real snapshot of a state that had one more track.
        const std::string current = read_text_file(paths().catalog);
        Json bigger = small_catalog();
        bigger["records"].push_back(make_record("s-1", "Snapshot Song", "Sy"));
        // The snapshot is taken of the catalog on disk, so the larger one is put there for a
        // moment and the saved text comes back afterwards.
        write_text_file(paths().catalog, dump_json(bigger));
        snapshot = create_catalog_snapshot("builder");
        // Putting the text back before the archive is done could leave the snapshot with three
        // records instead of four.
        EXPECT_TRUE(wait_for_archive_writes(20000));
        write_text_file(paths().catalog, current);
        start();
    }
    // No archive may still be in the making when the base class takes the test apart.
    void TearDown() override
    {
        EXPECT_TRUE(wait_for_archive_writes(20000));
        FrameTest::TearDown();
    }

    RecoveryReviewWindow* review() const { return main_window->findChild<RecoveryReviewWindow*>(); }
    // Looks the window up again on each poll, since it appears only some time after the operation
    // was started. It can return null after the timeout, so callers assert on the result.
    RecoveryReviewWindow* wait_for_review()
    {
        EXPECT_TRUE(wait_until([&] { return review() && review()->isVisible(); }, 20000)) << dialogs->transcript();
        return review();
    }
    // For tests that expect nothing to happen: a missing window means something only once the jobs
    // are done.
    bool idle() { return main_window->ctx().jobs().wait_for_idle(20000); }

    // Optional because the values are built from dir inside SetUp, not when the fixture is
    // constructed.
    std::optional<ScopedEnv> data_env;
    std::optional<ScopedEnv> home_env;
    fs::path old_root;
    std::optional<fs::path> snapshot;
};

TEST_F(RecoveryWindowTest, TheQuietCheckOffersWhatIsLostAndTheMergeTakesItOnce)
{
    ASSERT_TRUE(snapshot);
    const std::string before = read_text_file(paths().catalog);
    ASSERT_TRUE(main_window->run_operation("check_catalog_recovery_sources_on_start"));
    RecoveryReviewWindow* window = wait_for_review();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(dialogs->count("info") + dialogs->count("error"), 0) << "the quiet check shows only the window";
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Katalog-Rettung vergleichen..."));
    EXPECT_EQ(window->size(), QSize(1080, 640));
    EXPECT_EQ(window->intro()->text(),
              QStringLiteral("2 neue Eintraege wuerden uebernommen. Bitte Quelle und Titel pruefen."));
    ASSERT_EQ(window->tabs()->count(), 2);
    EXPECT_EQ(window->tabs()->tabText(0), QStringLiteral("Quellen"));
    EXPECT_EQ(window->tabs()->tabText(1), QStringLiteral("Neue Eintraege"));

    QTreeWidget* sources = window->sources_table();
    ASSERT_EQ(sources->topLevelItemCount(), 2);
    EXPECT_EQ(sources->headerItem()->text(1), QStringLiteral("Geaendert"));
    // The larger source first.
    EXPECT_EQ(sources->topLevelItem(0)->text(0), QStringLiteral("4"));
    // Four records in the snapshot against two in the old catalog put the snapshot first.
    EXPECT_EQ(sources->topLevelItem(0)->text(2), path_qs(*snapshot));
    EXPECT_EQ(sources->topLevelItem(1)->text(2), path_qs(old_root / "assets/music_cache/music_library.json"));
    EXPECT_EQ(sources->topLevelItem(0)->textAlignment(0) & Qt::AlignRight, Qt::AlignRight);

    QAbstractItemModel* entries = window->entries_table()->model();
    ASSERT_EQ(entries->rowCount(), 2);
    EXPECT_EQ(entries->headerData(4, Qt::Horizontal).toString(), QStringLiteral("Local"));
    // The entries do not follow the order of the sources: this one comes from the second source.
    EXPECT_EQ(entries->index(0, 0).data().toString(), QStringLiteral("Old Song"));
    EXPECT_EQ(entries->index(0, 4).data().toString(), QStringLiteral("assets/music_cache/tracks/old_song.mp3"));
    EXPECT_EQ(entries->index(1, 0).data().toString(), QStringLiteral("Snapshot Song"));
    // Nothing is copied or written before the merge.
    EXPECT_FALSE(fs::exists(paths().tracks_dir / "old_song.mp3"));
    EXPECT_EQ(read_text_file(paths().catalog), before);

    window->apply_button()->click();
    ASSERT_TRUE(wait_until([&] { return dialogs->count("info") == 1; }, 20000)) << dialogs->transcript();
    EXPECT_EQ(dialogs->last("info")->title, QStringLiteral("Velmora"));
    EXPECT_EQ(dialogs->last("info")->text, QStringLiteral("Katalog ergaenzt: 2 Eintraege, jetzt 5 Titel."));
    EXPECT_TRUE(wait_until([&] { return review() == nullptr; }, 5000)) << "the window closes after the merge";

    // The catalog diff: the three records as they were, two appended.
    const Json catalog = *read_json_file(paths().catalog);
    const Json old_catalog = *parse_json(before);
    ASSERT_EQ(catalog["records"].size(), 5u);
    // Parsed values are compared, so a different layout of the file would not count as a change.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(catalog["records"][i], old_catalog["records"][i]);
    EXPECT_EQ(catalog["records"][3]["track_id"], "o-1");
    EXPECT_EQ(catalog["records"][3]["is_new"], true);
    EXPECT_EQ(catalog["records"][4]["track_id"], "s-1");
    EXPECT_EQ(catalog["tracks"], 5);
    EXPECT_EQ(catalog["catalog_recovery"]["added"], 2);
    EXPECT_EQ(read_text_file(paths().tracks_dir / "old_song.mp3"), "old song bytes");
    EXPECT_EQ(titles(main_window->library()).size(), 5u) << "reloaded";
    EXPECT_EQ(main_window->ctx().builder_requests().back(), (std::vector<std::string>{"--reuse-json", "--verbose"}));
    const auto made = snapshots_named("_catalog_recovery.zip");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(load_snapshot_records(made[0]).size(), 3u) << "the snapshot holds the catalog before the merge";
    EXPECT_TRUE(contains(read_text_file(paths().app_log), "Katalog-Rettung: 1: " + path_to_utf8(old_root)));
    // The window also closes after a merge, but that must not be stored as a refusal. The close
    // button does store one, as the next test shows.
    EXPECT_FALSE(load_settings().contains(RECOVERY_DECLINED_KEY));
    EXPECT_EQ(read_text_file(dir / "music" / "outside.mp3"), "outside");
    EXPECT_TRUE(fs::is_symlink(paths().tracks_dir / "link_out.mp3"));

    // Asked again: nothing left to add.
    ASSERT_TRUE(main_window->run_operation("recover_catalog_from_known_sources:interactive"));
    // The count goes on from the merge's notice, hence 2. Unlike the quiet check, the interactive
    // one says so when it finds nothing.
    ASSERT_TRUE(wait_until([&] { return dialogs->count("info") == 2; }, 20000)) << dialogs->transcript();
    EXPECT_EQ(dialogs->last("info")->text,
              QStringLiteral("Keine neueren oder groesseren Katalogstaende gefunden. Der aktuelle Katalog enthaelt 5 Titel."));
    EXPECT_EQ(review(), nullptr);
}

// Closing stores the identities of the offered entries in the settings. The check at start then
// leaves those out, while the menu operation offers them all the same.
TEST_F(RecoveryWindowTest, AClosedOfferIsNotMadeAgainAtStartButStaysInTheMenu)
{
    ASSERT_TRUE(main_window->run_operation("check_catalog_recovery_sources_on_start"));
    ASSERT_NE(wait_for_review(), nullptr);
    review()->close_button()->click();
    ASSERT_TRUE(wait_until([&] { return review() == nullptr; }, 5000));
    EXPECT_EQ(declined_identities(load_settings()), (std::unordered_set<std::string>{"o-1", "s-1"}));

    ASSERT_TRUE(main_window->run_operation("check_catalog_recovery_sources_on_start"));
    // There is no event to wait for when nothing should appear, so the jobs run out and their
    // queued results are delivered before the test looks.
    ASSERT_TRUE(idle());
    QApplication::processEvents();
    EXPECT_EQ(review(), nullptr);
    EXPECT_EQ(dialogs->calls.size(), 0u) << dialogs->transcript();

    ASSERT_TRUE(main_window->run_operation("recover_catalog_from_known_sources:interactive"));
    ASSERT_NE(wait_for_review(), nullptr);
    EXPECT_EQ(review()->entries_table()->model()->rowCount(), 2);
}

TEST_F(RecoveryWindowTest, TheSourceOpensAndAFailedMergeKeepsTheWindow)
{
    ASSERT_TRUE(main_window->run_operation("recover_catalog_from_known_sources:interactive"));
    RecoveryReviewWindow* window = wait_for_review();
    ASSERT_NE(window, nullptr);
    // Opening works on the current row; row 1 is the smaller source, the old installation's
    // catalog.
    window->sources_table()->setCurrentItem(window->sources_table()->topLevelItem(1));
    window->open_source_button()->click();
    ASSERT_EQ(desktop->opened_files.size(), 1u);
    EXPECT_EQ(desktop->opened_files[0], path_qs(old_root / "assets/music_cache/music_library.json"));
    // The fake desktop now reports that the file could not be opened, which has to reach the user.
    desktop->open_file_result = false;
    window->open_source_button()->click();
    ASSERT_EQ(dialogs->count("error"), 1);
    EXPECT_EQ(dialogs->last("error")->title, QStringLiteral("Quelle ansehen"));

    // The catalog became unreadable after the review: the merge fails, tells
    // why, copies nothing and leaves the window open.
    write_text_file(paths().catalog, "{ broken");
    window->apply_button()->click();
    // The second error; the first came from the source that did not open.
    ASSERT_TRUE(wait_until([&] { return dialogs->count("error") == 2; }, 20000)) << dialogs->transcript();
    EXPECT_TRUE(dialogs->last("error")->text.startsWith(QStringLiteral("Katalog-Rettung fehlgeschlagen: ")));
    EXPECT_EQ(read_text_file(paths().catalog), "{ broken");
    EXPECT_FALSE(fs::exists(paths().tracks_dir / "old_song.mp3"));
    ASSERT_EQ(review(), window);
    EXPECT_TRUE(window->isVisible());
    // The button works again, so the merge can be tried once more from the same window.
    EXPECT_TRUE(window->apply_button()->isEnabled());
}

} // namespace
} // namespace vel::test
