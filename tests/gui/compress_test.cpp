// Compression as a user meets it: the commands choose tracks, the preview
// shows what they become, the confirmation, the snapshot, the run with its
// popup (and its cancel button), the report and the rebuild; the profile
// dialog, the hardware notice, the database size window, and fetching the
// originals again; how a run writes through the library's catalog writer and
// decides from the loaded records which sources may go. Runs use the real
// ffmpeg.

#include "frame_fixture.h"

#include "compress/compress_windows.h"
#include "compress/library_catalog.h"
#include "core/app_log.h"
#include "core/catalog_file.h"
#include "core/compression_fixture.h"
#include "core/settings.h"
#include "core/snapshots.h"
#include "library/library.h"
#include "widgets/popups.h"

#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QUrl>

#include <thread>

namespace vel::test {
namespace {

// Returns the first visible top-level widget with this object name, or null. Visibility is tested
// because a closed window can stay in Qt's list until it is deleted, and a test that opens the
// same window again must not get the old one.
QWidget* shown_window(const char* name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == QString::fromLatin1(name)) return w;
    return nullptr;
}

// Finds the popup by its type, since qobject_cast gives null for other widgets. Null means that no
// popup is on screen, which tests use to check that a run has closed its own.
BusyPopup* shown_popup()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* popup = qobject_cast<BusyPopup*>(w); popup && popup->isVisible()) return popup;
    return nullptr;
}

// Reads the texts as displayed, row by row and column by column. Only top-level items are visited,
// which suits the flat lists of the preview and the size window.
std::vector<std::vector<std::string>> tree_rows(QTreeWidget* tree)
{
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < tree->topLevelItemCount(); ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < tree->columnCount(); ++c) row.push_back(ss(tree->topLevelItem(r)->text(c)));
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> headings(QTreeWidget* tree)
{
    std::vector<std::string> out;
    for (int c = 0; c < tree->columnCount(); ++c) out.push_back(ss(tree->headerItem()->text(c)));
    return out;
}

// The commands that can lead to a run. They are switched off and on together, so the two checks in
// the fixture go through this list.
constexpr const char* RUN_COMMANDS[] = {"compress_selected_records", "recompress_selected_from_original",
                                        "compress_over_mb", "compress_largest", "compress_until_size"};

// Adds real audio files, the preview and the run's report to the window fixture. Usual order in a
// test: open_with(), select(), run_operation(), wait_preview(), start_and_wait().
class CompressTest : public FrameTest {
protected:
    // The base set-up comes first so that its tear-down has something to undo, as TearDown() runs
    // even for a skipped test. A skip raised here keeps the test body from running.
    void SetUp() override
    {
        FrameTest::SetUp();
        if (!find_ffmpeg() || !find_ffprobe()) {
            GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        }
    }
    // Snapshots and jobs work in the background on files of the test's folder, so both must finish
    // before the base class clears up. The window is null when the test was skipped before
    // open_with().
    void TearDown() override
    {
        EXPECT_TRUE(wait_for_archive_writes(20000));
        if (main_window) {
            EXPECT_TRUE(main_window->ctx().jobs().wait_for_idle(30000));
        }
        FrameTest::TearDown();
    }
    // A working folder whose records name these files (made when `audio`).
    void open_with(const std::vector<std::tuple<std::string, std::string, double>>& tracks, bool audio = true)
    {
        // Order matters: the root is made with an empty catalog so that paths() names the new
        // folder, then come the audio files and the catalog naming them, and the window starts
        // last and loads that catalog.
        make_root(dir / "root", catalog_of({}));
        std::vector<Json> records;
        for (const auto& [id, name, seconds] : tracks) {
            const fs::path file = paths().tracks_dir / name;
            if (audio) {
                EXPECT_TRUE(make_source(file, seconds)) << name;
            }
            records.push_back(track_record(id, "Song " + id, file, seconds));
        }
        write_text_file(paths().catalog, dump_json(catalog_of(records)));
        start();
    }
    AppContext& ctx() { return main_window->ctx(); }
    // The list must not be empty, because front() of an empty vector is undefined.
    void select(const std::vector<std::string>& ids) { main_window->table().select_records_by_keys(ids, ids.front()); }
    // The preview opens some time after the command returns, so this polls for up to 20 seconds.
    // On a timeout it records a failure and returns null, which the caller has to check before
    // use.
    QWidget* wait_preview()
    {
        QWidget* preview = nullptr;
        EXPECT_TRUE(wait_until([&] { return (preview = shown_window("compression_preview")) != nullptr; }, 20000))
            << dialogs->transcript();
        return preview;
    }
    QTreeWidget* preview_tree(QWidget* preview)
    {
        return preview->findChild<QTreeWidget*>(QString::fromLatin1(PREVIEW_TREE));
    }
    // Clicks the preview's start, says yes, and waits for the report.
    void start_and_wait(QWidget* preview, const std::string& report_kind = "info")
    {
        // The answer must be queued before the click, since the question is asked while the click
        // is handled.
        dialogs->yes_no_answers.push_back(true);
        // Counting from the present number lets a test have earlier reports of the same kind.
        const int before = dialogs->count(report_kind);
        preview->findChild<QPushButton*>(QString::fromLatin1(PREVIEW_START))->click();
        // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
        ASSERT_TRUE(wait_until([&] { return dialogs->count(report_kind) > before; }, 60000)) << dialogs->transcript();
    }
    // True only when every run command is available. It is not the opposite of
    // commands_disabled(): if some are on and others off, both return false.
    bool commands_enabled()
    {
        for (const char* name : RUN_COMMANDS)
            if (!main_window->has_operation(name)) return false;
        return true;
    }
    // True only when no run command is available, so a single one left on during a run makes it
    // fail.
    bool commands_disabled()
    {
        for (const char* name : RUN_COMMANDS)
            if (main_window->has_operation(name)) return false;
        return true;
    }
};

TEST_F(CompressTest, SelectedTracksArePreviewedConfirmedSnapshottedCompressedAndReported)
{
    // Track x is left out of the selection to show that a run keeps to the chosen tracks.
    open_with({{"w", "w.wav", 3}, {"m", "m.mp3", 2}, {"x", "x.wav", 1}});
    select({"w", "m"});
    ASSERT_TRUE(main_window->run_operation("compress_selected_records"));
    QWidget* preview = wait_preview();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->windowTitle(), QStringLiteral("Komprimierungs-Vorschau"));
    EXPECT_EQ(preview->size(), QSize(980, 560));
    QTreeWidget* tree = preview_tree(preview);
    EXPECT_EQ(headings(tree),
              (std::vector<std::string>{"Titel", "MB", "Zielcodec", "Erwartete Ersparnis", "Qualitaetsrisiko"}));
    EXPECT_EQ(tree->columnWidth(0), 320);
    EXPECT_EQ(tree->topLevelItem(0)->textAlignment(1) & Qt::AlignRight, Qt::AlignRight);
    const auto rows = tree_rows(tree);
    ASSERT_EQ(rows.size(), 2u);
    // The expected size is worked out from the file just made, since its exact length depends on
    // the encoder.
    const std::string wav_mb = format_fixed(vel::file_size(paths().tracks_dir / "w.wav") / 1048576.0, 2);
    // Under the default profile a lossless source goes to FLAC, while the MP3 in the next row goes
    // to Opus.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"Song w", wav_mb, "FLAC", "0-15%", "sehr gering"}));
    EXPECT_EQ(rows[1][2], "Opus 192k");
    EXPECT_EQ(rows[1][4], "gering");

    dialogs->yes_no_answers.push_back(true);
    // The pointer turns null if closing deletes the window, so the check below accepts a deleted
    // window as well as a hidden one.
    QPointer<QWidget> closing(preview);
    preview->findChild<QPushButton*>(QString::fromLatin1(PREVIEW_START))->click();
    EXPECT_TRUE(!closing || !closing->isVisible());
    EXPECT_EQ(dialogs->last("yes_no")->title, QStringLiteral("Velmora"));
    EXPECT_EQ(dialogs->last("yes_no")->text,
              QStringLiteral("2 Tracks komprimieren?\n\nProfil: Empfohlen: Opus 192k, sehr gute Qualität, gute "
                             "Ersparnis\nDie App beginnt bei den größten Dateien und merkt jeden Versuch."));
    // While it runs: the popup with its cancel button, the commands off.
    BusyPopup* popup = shown_popup();
    // There is no wait after the click: the popup must already be up when click() returns.
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->message(), QStringLiteral("Komprimierung läuft..."));
    EXPECT_TRUE(popup->findChild<QPushButton*>(QStringLiteral("compress_cancel")));
    EXPECT_TRUE(commands_disabled());
    // The report comes after the run has ended, so everything from here on sees its final state.
    ASSERT_TRUE(wait_until([&] { return dialogs->count("info") == 1; }, 60000)) << dialogs->transcript();

    const DialogCall* report = dialogs->last("info");
    EXPECT_TRUE(report->text.startsWith(QStringLiteral("Komprimierung fertig: 2 kleiner, 0 übersprungen, 0 Fehler, ")))
        << ss(report->text);
    EXPECT_EQ(main_window->status_text(), report->text);
    EXPECT_FALSE(shown_popup());
    EXPECT_TRUE(commands_enabled());
    // The last request is the rebuild that follows a run.
    EXPECT_EQ(ctx().builder_requests().back(), (std::vector<std::string>{"--reuse-json", "--verbose"}));
    const std::string log = read_text_file(paths().app_log);
    EXPECT_TRUE(contains(log, "Komprimierung startet: 2 Tracks, Profil=Empfohlen: Opus 192k, sehr gute Qualität, "
                              "gute Ersparnis"));
    EXPECT_TRUE(contains(log, ss(report->text)));

    // The snapshot holds the catalog as it was before.
    ASSERT_TRUE(wait_for_archive_writes(20000));
    std::vector<fs::path> snapshots;
    for (const auto& entry : fs::directory_iterator(paths().snapshots_dir))
        if (ends_with(path_to_utf8(entry.path().filename()), "_compression.zip")) snapshots.push_back(entry.path());
    ASSERT_EQ(snapshots.size(), 1u);
    // The snapshot still names the WAV, so it was taken before the first change to the catalog.
    EXPECT_EQ(load_snapshot_records(snapshots[0])[0]["local_path"], "assets/music_cache/tracks/w.wav");

    // The files and the loaded records follow.
    EXPECT_FALSE(fs::exists(paths().tracks_dir / "w.wav"));
    EXPECT_TRUE(fs::exists(paths().tracks_dir / "x.wav")) << "not selected";
    // This looks at the catalog file and the next line at the record in memory; the run has to
    // bring both up to date.
    EXPECT_EQ(stored_record("w")["local_path"], "assets/music_cache/tracks/w_vel.flac");
    EXPECT_EQ((*ctx().library().record_by_identity("m"))["local_path"], "assets/music_cache/tracks/m_vel.opus");
    EXPECT_FALSE(stored_record("x").contains("compression"));
}

TEST_F(CompressTest, NothingToCompressAndNoEncoderAreTold)
{
    // The record names a file that was never made, so nothing qualifies.
    open_with({{"gone", "gone.mp3", 1}}, false);
    select({"gone"});
    ASSERT_TRUE(main_window->run_operation("compress_selected_records"));
    ASSERT_TRUE(wait_until([&] { return dialogs->count("info") == 1; }, 10000));
    EXPECT_EQ(dialogs->last("info")->text,
              QStringLiteral("Keine passenden noch nicht komprimierten Tracks gefunden."));

    // Now the file exists and the command gets as far as needing an encoder. It is made before
    // PATH changes, while the real tools can still be found.
    make_source(paths().tracks_dir / "gone.mp3", 1);
    // Holds until the end of the test. The package managers named in the message are out of reach
    // too, which is why it lists all of them as not found.
    ScopedEnv no_tools("PATH", std::string("/nonexistent"));
    ASSERT_TRUE(main_window->run_operation("compress_selected_records"));
    ASSERT_TRUE(wait_until([&] { return dialogs->count("error") == 1; }, 10000)) << dialogs->transcript();
    EXPECT_EQ(dialogs->last("error")->text,
              QStringLiteral("Weder apt-get noch dnf, pacman oder zypper wurde gefunden. Bitte FFmpeg installieren "
                             "und ffplay.exe in den PATH legen."));
    EXPECT_FALSE(shown_window("compression_preview"));
}

TEST_F(CompressTest, TracksAreChosenBySizeCountAndTarget)
{
    open_with({{"ten", "ten.mp3", 0}, {"big", "big.mp3", 0}, {"small", "small.mp3", 0}}, false);
    // Sizes are all that choosing looks at.
    write_text_file(paths().tracks_dir / "ten.mp3", std::string(10 * 1048576, 'x'));
    write_text_file(paths().tracks_dir / "big.mp3", std::string(12 * 1048576, 'x'));
    write_text_file(paths().tracks_dir / "small.mp3", std::string(2 * 1048576, 'x'));
    // Returns the titles in preview order and closes the window, so that the next call waits for a
    // new one. Without a preview it returns an empty list and the comparison fails instead of the
    // test crashing.
    auto preview_titles = [&] {
        QWidget* preview = wait_preview();
        std::vector<std::string> titles;
        if (!preview) return titles;
        for (const auto& row : tree_rows(preview_tree(preview))) titles.push_back(row[0]);
        preview->close();
        return titles;
    };

    // Exactly 10 MiB is not over 10.
    dialogs->number_answers.push_back(10.0);
    ASSERT_TRUE(main_window->run_operation("compress_over_mb"));
    EXPECT_EQ(preview_titles(), (std::vector<std::string>{"Song big"}));
    const DialogCall* asked = dialogs->last("number");
    EXPECT_EQ(asked->title, QStringLiteral("Alle über x MB komprimieren..."));
    EXPECT_EQ(asked->text, QStringLiteral("Nur Tracks über wie viel MB komprimieren?"));
    EXPECT_EQ(asked->initial, 10.0);
    EXPECT_EQ(asked->min, 0.01);

    dialogs->number_answers.push_back(2);
    ASSERT_TRUE(main_window->run_operation("compress_largest"));
    // The two largest, 12 MB before 10 MB, whatever their order in the catalog.
    EXPECT_EQ(preview_titles(), (std::vector<std::string>{"Song big", "Song ten"}));
    // Fetched again because a second prompt has been recorded since.
    asked = dialogs->last("number");
    EXPECT_EQ(asked->initial, 3);
    EXPECT_EQ(asked->min, 1);
    // Three tracks are in the library, so three is the most that can be asked for.
    EXPECT_EQ(asked->max, 3);

    // A target the tracks already meet opens the database size instead.
    dialogs->number_answers.push_back(1000.0);
    ASSERT_TRUE(main_window->run_operation("compress_until_size"));
    ASSERT_TRUE(wait_until([&] { return shown_window("database_size") != nullptr; }, 10000));
    // The files add up to 10 + 12 + 2 = 24 MB, and 20.4 is 85 percent of that.
    EXPECT_EQ(dialogs->last("number")->initial, 20.4);
    EXPECT_EQ(dialogs->last("number")->title, QStringLiteral("Komprimieren bis Musikdatenbestand x MB hat..."));
    EXPECT_FALSE(shown_window("compression_preview"));
    // Going from 24 MB to 5 means taking off 19, and the preview then names all three tracks,
    // largest first.
    dialogs->number_answers.push_back(5.0);
    ASSERT_TRUE(main_window->run_operation("compress_until_size"));
    EXPECT_EQ(preview_titles(), (std::vector<std::string>{"Song big", "Song ten", "Song small"}));

    // Cancelled prompts start nothing.
    ASSERT_TRUE(main_window->run_operation("compress_over_mb"));
    // No answer is queued for these prompts, which counts as cancelling.
    ASSERT_TRUE(main_window->run_operation("compress_largest"));
    // A window that should not appear cannot be waited for, so the test gives it 200 ms to show
    // up.
    QTest::qWait(200);
    EXPECT_FALSE(shown_window("compression_preview"));
}

TEST_F(CompressTest, AnEmptyLibraryStillOffersOne)
{
    open_with({}, false);
    ASSERT_TRUE(main_window->run_operation("compress_largest"));
    const DialogCall* asked = dialogs->last("number");
    ASSERT_TRUE(asked);
    // With no tracks the upper bound is still 1, which keeps it from falling below the lower
    // bound.
    EXPECT_EQ(asked->initial, 1);
    EXPECT_EQ(asked->max, 1);
}

TEST_F(CompressTest, TheProfileDialogSavesTheChoiceAndTellsOfTheHardware)
{
    open_with({}, false);
    ASSERT_TRUE(main_window->run_operation("choose_compression_profile"));
    // The dialog is looked up without waiting: it is open when run_operation() returns.
    QWidget* dialog = shown_window("compression_profile_dialog");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Komprimierungsprofil/Qualität..."));
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize()) << "not resizable";
    const auto radios = dialog->findChildren<QRadioButton*>();
    ASSERT_EQ(radios.size(), 3);
    EXPECT_EQ(radios[0]->text(), QStringLiteral("Empfohlen: Opus 192k, sehr gute Qualität, gute Ersparnis"));
    EXPECT_TRUE(radios[0]->isChecked());
    EXPECT_EQ(radios[2]->text(), QStringLiteral("Maximal: Opus 96k, deutlich kleiner, hörbarer Qualitätsverlust möglich"));

    dialog->findChild<QPushButton*>(QStringLiteral("gpu_compression"))->click();
    // The check asks ffmpeg in the background, so the notice arrives later than the click.
    ASSERT_TRUE(wait_until([&] { return dialogs->count("info") == 1; }, 30000));
    EXPECT_EQ(dialogs->last("info")->title, QStringLiteral("GPU fuer Komprimierung pruefen"));
    // Only the beginning is compared, because the list after it depends on the machine.
    EXPECT_TRUE(dialogs->last("info")->text.startsWith(QStringLiteral("FFmpeg meldet Hardware-Beschleunigung: ")));

    // Radio buttons of one group exclude each other, so this also unticks the first one.
    radios[1]->setChecked(true);
    QPointer<QWidget> closing(dialog);
    dialog->findChild<QPushButton*>(QStringLiteral("profile_ok"))->click();
    EXPECT_TRUE(!closing || !closing->isVisible());
    EXPECT_EQ(main_window->status_text(),
              QStringLiteral("Komprimierungsprofil gesetzt: Stärker: Opus 128k, kleinere Dateien, meist noch gut"));
    // Read through load_settings(), so the choice must have been stored and not merely shown in
    // the status line.
    EXPECT_EQ(load_settings()["compression_profile"], "strong");

    // The preview follows the profile: a lossless track becomes Opus 128k.
    make_source(paths().tracks_dir / "a.wav", 1);
    write_text_file(paths().catalog, dump_json(catalog_of({track_record("a", "A", paths().tracks_dir / "a.wav", 1)})));
    // The catalog was rewritten on disk, and the window knows track a only after this load.
    // Selecting it earlier would find nothing.
    ctx().library().load();
    select({"a"});
    ASSERT_TRUE(main_window->run_operation("compress_selected_records"));
    QWidget* preview = wait_preview();
    ASSERT_TRUE(preview);
    // The same kind of source becomes FLAC under the default profile, so the target shows that the
    // saved choice is in use.
    EXPECT_EQ(tree_rows(preview_tree(preview))[0][2], "Opus 128k");
}

TEST_F(CompressTest, TheDatabaseSizeWindowShowsEveryPart)
{
    open_with({}, false);
    write_text_file(paths().cache_dir / "music_library.sqlite", std::string(2048, 's'));
    write_text_file(paths().tracks_dir / "a.mp3", std::string(3 * 1048576, 'a'));
    ASSERT_TRUE(main_window->run_operation("show_database_size"));
    QWidget* window = nullptr;
    // The sizes are gathered in the background, so the window is waited for.
    ASSERT_TRUE(wait_until([&] { return (window = shown_window("database_size")) != nullptr; }, 10000));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Datenbankgröße"));
    EXPECT_EQ(window->size(), QSize(520, 300));
    auto* tree = window->findChild<QTreeWidget*>(QString::fromLatin1(DATABASE_SIZE_TREE));
    EXPECT_EQ(headings(tree), (std::vector<std::string>{"Bereich", "Größe"}));
    const auto rows = tree_rows(tree);
    std::vector<std::string> labels;
    for (const auto& row : rows) labels.push_back(row[0]);
    // The order is part of the check, and the lines below count on it: row 0 is SQLite and row 3
    // the tracks.
    EXPECT_EQ(labels, (std::vector<std::string>{"SQLite", "JSON", "HTML/Exports", "Tracks", "Previews", "Player-Cache",
                                                "Gesamt"}));
    EXPECT_EQ(rows[0][1], format_size_pair(2048, "de"));
    EXPECT_EQ(rows[3][1], format_size_pair(3 * 1048576, "de"));
    EXPECT_EQ(tree->topLevelItem(3)->textAlignment(1) & Qt::AlignRight, Qt::AlignRight);
}

TEST_F(CompressTest, OriginalsAreFetchedAgainAndCompressedWithForce)
{
    // The original, served from a file address; the record names a
    // compressed file in the cache whose attempt is remembered.
    const fs::path original = dir / "originals" / "song one.wav";
    // The blank in the file name makes the address need encoding, which a plain name would not
    // test.
    ASSERT_TRUE(make_source(original, 2));
    open_with({{"s", "song_vel.opus", 2}, {"other", "other.mp3", 1}});
    CatalogFile(paths().catalog).modify([&](Json& doc) {
        Json& record = doc["records"][0];
        record["download_url"] = ss(QUrl::fromLocalFile(path_qs(original)).toString(QUrl::FullyEncoded));
        record["compression"] = {{"status", "compressed"}};
        record["compression_status"] = "compressed";
        // Written behind the loaded library's back: a whole-list rewrite
        // from the window would lose it.
        doc["records"][1]["edited_elsewhere"] = true;
        return true;
    });
    select({"s"});
    // Queued first because this command asks before it downloads anything, and that comes ahead of
    // the preview.
    dialogs->yes_no_answers.push_back(true);
    ASSERT_TRUE(main_window->run_operation("recompress_selected_from_original"));
    EXPECT_EQ(dialogs->last("yes_no")->text, QStringLiteral("Original herunterladen und neu komprimieren..."));
    QWidget* preview = wait_preview();
    ASSERT_TRUE(preview);
    ASSERT_EQ(tree_rows(preview_tree(preview)).size(), 1u);
    // The preview is built from the downloaded file. Had it looked at the old Opus file, the
    // target would not be FLAC.
    EXPECT_EQ(tree_rows(preview_tree(preview))[0][2], "FLAC") << "the fresh WAV, not the Opus file";
    EXPECT_FALSE(fs::exists(paths().tracks_dir / "song_vel.opus")) << "replaced once the catalog named the download";
    // Checked here for the write that followed the download and again at the end for those of the
    // compression.
    EXPECT_EQ(stored_record("other")["edited_elsewhere"], true);

    start_and_wait(preview);
    EXPECT_TRUE(dialogs->last("info")->text.startsWith(QStringLiteral("Komprimierung fertig: 1 kleiner")))
        << dialogs->transcript();
    const Json record = stored_record("s");
    EXPECT_EQ(record["compression_method"], "flac-lossless");
    const fs::path file = local_track_path(record);
    EXPECT_TRUE(fs::exists(file));
    // Probing the file shows that its content is FLAC, not just its name.
    EXPECT_EQ(probe_file(file).codec, "flac");
    EXPECT_TRUE(fs::exists(original)) << "the original is only read";
    EXPECT_EQ(stored_record("other")["edited_elsewhere"], true);
}

TEST_F(CompressTest, AnErrorOfTheRunIsShownAndThePopupCloses)
{
    open_with({{"w", "w.wav", 1}});
    select({"w"});
    ASSERT_TRUE(main_window->run_operation("compress_selected_records"));
    QWidget* preview = wait_preview();
    ASSERT_TRUE(preview);
    // The file is damaged only after the preview is up, so choosing the tracks succeeds and the
    // failure comes from the commit.
    write_text_file(paths().catalog, "{ broken");
    start_and_wait(preview, "error");
    const QString text = dialogs->last("error")->text;
    // The rest of the message gives the cause in detail and is not compared.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Komprimierung fehlgeschlagen:\ncatalog not written: "))) << ss(text);
    EXPECT_FALSE(shown_popup());
    EXPECT_TRUE(commands_enabled());
    // The writer keeps the change to try again: the loaded record names the
    // result, the file still the source, and both exist.
    EXPECT_TRUE(fs::exists(paths().tracks_dir / "w.wav"));
    // Memory is ahead of the file at this point: the record already names the FLAC. That is why
    // neither file may be deleted.
    EXPECT_EQ((*ctx().library().record_by_identity("w"))["local_path"], "assets/music_cache/tracks/w_vel.flac");
    EXPECT_TRUE(fs::exists(paths().tracks_dir / "w_vel.flac"));
    // The damaged catalog is left as it is and not replaced with the records in memory.
    EXPECT_EQ(read_text_file(paths().catalog), "{ broken");
}

TEST_F(CompressTest, TheRunsLastWriteCarriesItsSummaryAndNothingIsReadBack)
{
    open_with({{"w", "w.wav", 3}, {"m", "m.mp3", 2}});
    Library& library = ctx().library();
    // Kept so that the end of the test can compare pointers and tell an updated record from a
    // newly read one.
    const RecordPtr loaded = library.record_by_identity("w");
    ASSERT_TRUE(loaded);
    // Both connections end with this object, so neither handler is called once the test body has
    // been left.
    QObject watch;
    int replaced = 0;
    QObject::connect(&library, &Library::records_replaced, &watch, [&] { ++replaced; });
    // The run's writes do not wait to gather other changes first.
    library.writer().set_gather_delay(600000);
    // Overwritten after each write, so at the end it holds the hash of the last one.
    std::string written_last; // the file as the library's writer left it
    QObject::connect(&library.writer(), &CatalogWriter::written, &watch,
                     [&] { written_last = CatalogFile(paths().catalog).read(true).bytes_sha1; });
    select({"w", "m"});
    ASSERT_TRUE(main_window->run_operation("compress_selected_records"));
    QWidget* preview = wait_preview();
    ASSERT_TRUE(preview);
    // Waits at most 60 seconds, while the gather delay above is ten minutes. A run whose writes
    // waited for that delay would time out here.
    start_and_wait(preview);
    EXPECT_TRUE(dialogs->last("info")->text.startsWith(QStringLiteral("Komprimierung fertig: 2 kleiner")));

    const CatalogRead read = CatalogFile(paths().catalog).read(true);
    ASSERT_TRUE(read.document);
    // Equal hashes mean that the summary came with the writer's own last write and was not added
    // to the file afterwards.
    EXPECT_EQ(read.bytes_sha1, written_last) << "nothing wrote the catalog after the writer";
    const Json& summary = field(*read.document, "last_compression");
    EXPECT_EQ(summary["changed"], 2);
    EXPECT_EQ(field(*read.document, "last_gui_edit_reason"), "compression");
    // The loaded records took the run's changes; none was read again.
    EXPECT_EQ(replaced, 0);
    // The same pointer as before the run: the record was changed in place.
    EXPECT_EQ(library.record_by_identity("w"), loaded);
    EXPECT_EQ((*loaded)["local_path"], "assets/music_cache/tracks/w_vel.flac");
    EXPECT_EQ((*loaded)["compression_status"], "compressed");
}

TEST_F(CompressTest, ASourceAnotherLoadedRecordNamesStays)
{
    open_with({{"w", "w.wav", 2}});
    // The twin differs from w in its id alone, so both records name the same source file.
    CatalogFile(paths().catalog).modify([&](Json& doc) {
        Json twin = doc["records"][0];
        twin["track_id"] = "twin";
        doc["records"].push_back(twin);
        return true;
    });
    // Loads the twin into the library, since the decision about the source is made from the loaded
    // records here.
    ctx().library().load();
    select({"w"});
    ASSERT_TRUE(main_window->run_operation("compress_selected_records"));
    QWidget* preview = wait_preview();
    ASSERT_TRUE(preview);
    start_and_wait(preview);
    EXPECT_EQ(stored_record("w")["local_path"], "assets/music_cache/tracks/w_vel.flac");
    // Only the chosen record moves to the new file. Deleting the source would leave the twin
    // without its track.
    EXPECT_EQ(stored_record("twin")["local_path"], "assets/music_cache/tracks/w.wav");
    EXPECT_TRUE(fs::exists(paths().tracks_dir / "w.wav"));
    EXPECT_TRUE(fs::exists(paths().tracks_dir / "w_vel.flac"));
}

TEST_F(CompressTest, ARecordTheLibraryDoesNotHoldIsDecidedByTheFile)
{
    open_with({{"w", "w.wav", 1}});
    // One pass per case; source_free is the answer expected for it.
    struct Case {
        const char* name;
        bool twin_in_file; // another record in the file names the source
        bool source_free;
    };
    for (const Case& c : {Case{"alone", false, true}, Case{"named by another", true, false}}) {
        SCOPED_TRACE(c.name);
        const fs::path source = paths().tracks_dir / "ghost.wav";
        const fs::path result = paths().tracks_dir / "ghost_vel.flac";
        // Plain text is enough for both files, because this test commits a result without encoding
        // anything.
        write_text_file(source, "source");
        write_text_file(result, "result");
        // Written behind the loaded library's back.
        CatalogFile(paths().catalog).modify([&](Json& doc) {
            Json& records = doc["records"];
            // Keeps w alone, so the second pass does not meet the ghost record left by the first.
            records.erase(std::remove_if(records.begin(), records.end(),
                                         [](const Json& r) { return string_field(r, "track_id") != "w"; }),
                          records.end());
            records.push_back(track_record("ghost", "Ghost", source, 1));
            // The twin exists in the file only. If the loaded records alone were asked, the source
            // would wrongly seem free.
            if (c.twin_in_file) records.push_back(track_record("twin", "Twin", source, 1));
            return true;
        });
        // Makes sure the library has not picked up the record, as otherwise the test would take
        // the ordinary path through memory.
        ASSERT_FALSE(ctx().library().record_by_identity("ghost"));
        CompressionUpdate update;
        update.identity = "ghost";
        update.fields = {{"local_path", relative_to_root(result)}};
        update.result = result;
        update.source = source;
        // Asks for the source to go; the outcome tells whether it may.
        update.delete_source = true;
        LibraryCommits commits(ctx().library());
        std::vector<CompressionCommitOutcome> outcomes;
        std::atomic<bool> done{false};
        // The commit is made from a second thread, as in a run, while this thread stays in
        // wait_until() and can do its share of the work.
        std::jthread worker([&] {
            LibraryCompressionCatalog catalog(QPointer<LibraryCommits>(&commits), {});
            outcomes = catalog.commit({update});
            done = true;
        });
        ASSERT_TRUE(wait_until([&] { return done.load(); }, 20000));
        // The outcomes are written by the worker without a lock, so they are read only after it
        // has ended.
        worker.join();
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_FALSE(outcomes[0].uncertain);
        EXPECT_TRUE(outcomes[0].applied) << "the file's record took the change";
        // Alone, the ghost gives up its old file and the source is free. With the twin naming the
        // same file it is not.
        EXPECT_EQ(outcomes[0].source_free, c.source_free);
        EXPECT_EQ(stored_record("ghost")["local_path"], "assets/music_cache/tracks/ghost_vel.flac");
    }
}

TEST_F(CompressTest, CancelEndsARunAndLeavesTheTrackAsItWas)
{
    open_with({{"w", "w.wav", 1}});
    // An encoder that never finishes, where the program looks first.
    write_text_file(paths().root / "ffmpeg", "#!/bin/sh\nexec sleep 60\n");
    // The script needs the execute permission to be started. Its exec replaces the shell with
    // sleep, so ending the process ends the sleep too and leaves no child behind.
    fs::permissions(paths().root / "ffmpeg", fs::perms::owner_all);
    select({"w"});
    ASSERT_TRUE(main_window->run_operation("compress_selected_records"));
    QWidget* preview = wait_preview();
    ASSERT_TRUE(preview);
    dialogs->yes_no_answers.push_back(true);
    preview->findChild<QPushButton*>(QString::fromLatin1(PREVIEW_START))->click();
    // The popup is deleted at some point after the run, and a guarded pointer lets the wait below
    // notice that instead of reading freed memory.
    QPointer<BusyPopup> popup = shown_popup();
    ASSERT_TRUE(popup);
    // The detail line names the track once its turn has come, so the cancel arrives during the
    // work and not before it.
    ASSERT_TRUE(wait_until([&] { return popup && popup->detail().startsWith(QStringLiteral("1/1: Song w")); }, 20000));
    popup->findChild<QPushButton*>(QStringLiteral("compress_cancel"))->click();
    // The false encoder sleeps for 60 seconds and this waits for 20, so a report in time means
    // that the cancel stopped it.
    ASSERT_TRUE(wait_until([&] { return dialogs->count("info") == 1; }, 20000)) << dialogs->transcript();
    // A cancelled track counts neither as skipped nor as an error.
    EXPECT_TRUE(dialogs->last("info")->text.startsWith(QStringLiteral("Komprimierung fertig: 0 kleiner, 0 übersprungen, 0 Fehler")));
    // No attempt is noted on the record, so a later run can choose the track again.
    EXPECT_FALSE(stored_record("w").contains("compression"));
    EXPECT_TRUE(fs::exists(paths().tracks_dir / "w.wav"));
    EXPECT_TRUE(commands_enabled());
}

} // namespace
} // namespace vel::test
