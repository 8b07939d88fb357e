// Playback control on the real main window with real ffplay: starting tracks,
// relinking moved files, navigation, autoplay, pause/seek/volume, stop, the
// player tick, opening the file and closing.

#include "audio/mini_player.h"
#include "widgets/popups.h"
#include "audio/tone_canvas.h"
#include "core/text.h"
#include "playback_fixture.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpression>

using namespace vel;
using namespace vel::testing;

namespace {

// Plays tracks through a real main window and judges the outcome by the ffplay child processes and
// their command lines, the status line, the bar's widgets and the JSON written to disk. A typical
// test adjusts the default catalog, calls start, creates audio files, selects a row and then acts
// through playback(). Row B has no file at its stored path, so it serves for skipping, errors and
// relinking. Tests about elapsed time set a manual clock and call player_tick themselves, while
// queued work and process ends are waited for. Two tests of plain arithmetic come first.
TEST(FmtTime, MinutesAndSeconds)
{
    // Seconds are cut, not rounded: 75.9 gives 01:15 and 59.999 stays at 00:59. Minutes are not
    // carried into hours, so a full day reads 1440:00, and negative or NaN input reads as zero.
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {{75.9, "01:15"}, {6000, "100:00"}, {0, "00:00"}, {-3, "00:00"}, {59.999, "00:59"},
                 {std::numeric_limits<double>::quiet_NaN(), "00:00"}, {3600 * 24, "1440:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(PlaybackControl::_fmt_time(c.seconds), c.text) << c.seconds;
}

TEST(PointerTarget, FractionOfTheUpperEnd)
{
    // 50 / 200 * 120 = 30. Positions left or right of the widget are held at the ends, and a width
    // of 0 is treated as 1, so x = 3 lands at the upper end instead of dividing by zero.
    EXPECT_DOUBLE_EQ(PlaybackControl::pointer_target(50, 200, 120.0), 30.0);
    EXPECT_DOUBLE_EQ(PlaybackControl::pointer_target(-10, 200, 120.0), 0.0);
    EXPECT_DOUBLE_EQ(PlaybackControl::pointer_target(500, 200, 120.0), 120.0);
    EXPECT_DOUBLE_EQ(PlaybackControl::pointer_target(3, 0, 10.0), 10.0); // width at least 1
}

TEST_F(PlaybackTest, PlaySelectedStartsFfplayAndUpdatesTheBar)
{
    Json catalog = default_catalog();
    // The catalog duration is set to the real length of the file made below, because the scale and
    // the total time in the label come from it.
    catalog["records"][2]["duration"] = LONG_SECONDS;
    start(catalog, false);
    make_long_tracks();
    select("C Evening");
    playback().play_selected();
    ASSERT_EQ(ffplay_children().size(), 1u);
    // The file is read from the child's command line, so this shows what ffplay was really given,
    // not what the window believes.
    EXPECT_EQ(running_file(), (root / "assets/music_cache/tracks/c.wav").string());
    EXPECT_EQ(running_option("-volume"), "80");
    EXPECT_EQ(status(), QStringLiteral("Playing full file: C Evening"));
    EXPECT_EQ(playing_title(), "C Evening");
    EXPECT_EQ(app->playback().pause_button()->text(), QStringLiteral("Pause"));
    EXPECT_TRUE(app->current_file_label->text().contains(QStringLiteral("C Evening")));
    EXPECT_TRUE(app->windowTitle().contains(QStringLiteral("C Evening")));
    EXPECT_TRUE(dialogs->calls.empty()) << dialogs->transcript();
    // The loading popup is gone again.
    for (auto* popup : app->findChildren<BusyPopup*>())
        EXPECT_FALSE(popup->isVisible());

    playback().player_tick();
    EXPECT_EQ(app->playback().position_scale()->maximum(), 300); // 30 s in tenths
    // The second digit is left open because the time already played depends on the machine.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Position: 00:0\\d / 00:30$")).match(app->playback().position_label()->text()).hasMatch())
        << app->playback().position_label()->text().toStdString();
}

TEST_F(PlaybackTest, PlaySelectedWithoutSelectionTakesTheFirstRow)
{
    start(default_catalog());
    // Both calls together leave the table with neither a chosen row nor a highlighted one, so
    // play_selected has to fall back to row 0.
    app->table().select_row_only(-1);
    app->table().view()->clearSelection();
    playback().play_selected();
    EXPECT_EQ(playing_title(), "A Morning");
}

TEST_F(PlaybackTest, MissingFileShowsAnErrorAndStartsNothing)
{
    start(default_catalog());
    select("B Nowhere");
    playback().play_selected();
    ASSERT_EQ(dialogs->count("error"), 1);
    EXPECT_EQ(dialogs->last("error")->title, QStringLiteral("Audio"));
    // The box shows the absolute path although the catalog stores it relative to the root.
    EXPECT_EQ(dialogs->last("error")->text,
              QStringLiteral("Local file missing:\n") + qpath(root / "assets/music_cache/tracks/b.wav"));
    EXPECT_TRUE(ffplay_children().empty());
    // A failed start must not leave the record marked as playing.
    EXPECT_EQ(playing_title(), "");
}

TEST_F(PlaybackTest, MovedFileIsFoundAsCompressedSiblingAndTheCatalogRewritten)
{
    Json catalog = default_catalog();
    // Neither stored alternative is usable: one path is only blanks and the other names no
    // existing file. Both have to be passed over so that the search beside the old path is
    // reached.
    catalog["records"][1]["compression"] = Json{{"compressed_path", "   "}, {"target_path", "missing/elsewhere.opus"}};
    start(catalog);
    const fs::path tracks = root / "assets/music_cache/tracks";
    make_audio(tracks / "b_vel_balanced.opus", QStringLiteral("sine=duration=1"), {QStringLiteral("-c:a"), QStringLiteral("libopus")});
    make_audio(tracks / "b_vel_strong.flac", QStringLiteral("sine=duration=1"));
    // A near miss: it is an opus file, and "b[" sorts before "b_", so a search that matched too
    // loosely could take it ahead of the right one.
    make_audio(tracks / "b[x]_vel.opus", QStringLiteral("sine=duration=1"), {QStringLiteral("-c:a"), QStringLiteral("libopus")});
    select("B Nowhere");
    playback().play_selected();
    EXPECT_EQ(dialogs->count("error"), 0) << dialogs->transcript();
    EXPECT_EQ(running_file(), (tracks / "b_vel_balanced.opus").string()); // opus before flac

    // The table's record is shared, so the relink changes it in place and later plays find the new
    // path without another search.
    const RecordPtr b = app->table().visible_records()[std::size_t(row_of("B Nowhere"))];
    EXPECT_EQ((*b)["local_path"], "assets/music_cache/tracks/b_vel_balanced.opus");
    // The catalog follows through the writer, without blocking the window.
    ASSERT_TRUE(app->library().writer().flush(10000));
    // The file is read only after the flush, since the writer stores the change in the background.
    const auto stored = read_json_file(paths().catalog);
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["records"][1]["local_path"], "assets/music_cache/tracks/b_vel_balanced.opus");
    EXPECT_EQ((*stored)["records"][0]["local_path"], "assets/music_cache/tracks/a.wav"); // others untouched
    EXPECT_TRUE((*stored).contains("last_gui_edit"));
    // Only local_path is replaced; the stale compression data stays as it was.
    EXPECT_EQ((*stored)["records"][1]["compression"]["target_path"], "missing/elsewhere.opus");
}

TEST_F(PlaybackTest, RelinkOfARecordWithoutTrackIdReachesTheCatalog)
{
    // Without a track_id the identity is a hash over local_path among others,
    // so the stored record is found by the identity it had before the relink.
    Json catalog = default_catalog();
    // With track_id gone, changing local_path changes the record's identity too. A lookup by the
    // new identity would find nothing in the stored catalog.
    catalog["records"][1].erase("track_id");
    start(catalog, false);
    const fs::path tracks = root / "assets/music_cache/tracks";
    make_sine(tracks / "b_vel.flac", 0.5);
    const RecordPtr b = app->table().visible_records()[std::size_t(row_of("B Nowhere"))];
    // Resolving the path is enough to trigger the relink and its save; nothing has to be played.
    EXPECT_EQ(playback().resolve_record_local_path(b), tracks / "b_vel.flac");
    ASSERT_TRUE(app->library().writer().flush(10000));
    const auto stored = read_json_file(paths().catalog);
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["records"][1]["local_path"], "assets/music_cache/tracks/b_vel.flac");
    // The title shows that the existing entry was updated, not another one put in its place.
    EXPECT_EQ((*stored)["records"][1]["title"], "B Nowhere");
    EXPECT_TRUE((*stored).contains("last_gui_edit"));
}

TEST_F(PlaybackTest, RelinkWithoutCatalogKeepsTheNewPathInMemory)
{
    start(default_catalog());
    // Removed after loading, so the window still holds its records while the save has no catalog
    // to update.
    fs::remove(paths().catalog);
    const fs::path tracks = root / "assets/music_cache/tracks";
    make_sine(tracks / "b_vel.flac", 0.5);
    const RecordPtr b = app->table().visible_records()[std::size_t(row_of("B Nowhere"))];
    EXPECT_EQ(playback().resolve_record_local_path(b), tracks / "b_vel.flac");
    EXPECT_EQ((*b)["local_path"], "assets/music_cache/tracks/b_vel.flac");
    EXPECT_FALSE(fs::exists(paths().catalog)); // nothing created

    // No local_path at all: no sibling search next to the working folder.
    make_sine(root.parent_path() / (root.filename().string() + "_vel.opus"), 0.3);
    // An empty local_path resolves to the root folder itself. The file made above is named like a
    // compressed sibling of that folder and would be picked up if the search ran for such a
    // record.
    auto bare = std::make_shared<Json>(track("z", "Z", "", 0));
    EXPECT_EQ(playback().resolve_record_local_path(bare), root);
    // The resolved folder must not be written back as if it were the track's file.
    EXPECT_FALSE(bare->contains("local_path"));
}

TEST_F(PlaybackTest, NextAndPreviousWrapAndSkipRowsWithoutFiles)
{
    // Passing false leaves the track files to the test, which here makes long ones so that no
    // ffplay ends between two steps.
    start(default_catalog(), false);
    make_long_tracks();
    select("A Morning");
    playback().play_selected();
    struct Step {
        void (PlaybackControl::*op)();
        const char* expected;
        const char* status;
    } steps[] = {
        {&PlaybackControl::play_next_track, "C Evening", "Next track: C Evening"},      // B has no file
        {&PlaybackControl::play_next_track, "A Morning", "Next track: A Morning"},      // wraps
        {&PlaybackControl::play_previous_track, "C Evening", "Previous track: C Evening"}, // wraps back
        {&PlaybackControl::play_previous_track, "A Morning", "Previous track: A Morning"},
    };
    // The steps build on each other, each starting from the track the one before left playing. The
    // order A, C, A, C, A covers both directions, with the skip over B and the wrap at either end.
    for (const auto& s : steps) {
        (playback().*s.op)();
        EXPECT_EQ(playing_title(), s.expected);
        EXPECT_EQ(status(), QString::fromUtf8(s.status));
        // One child after every step shows that changing tracks ends the previous process.
        EXPECT_EQ(ffplay_children().size(), 1u);
    }
}

TEST_F(PlaybackTest, WithoutAReferenceRowNextBeginsAtTheTopAndPreviousAtTheBottom)
{
    Json catalog = default_catalog();
    // With D and E the filter below keeps three rows, so top (C) and bottom (E) are different
    // tracks and mixing up the two directions would show.
    catalog["records"].push_back(track("d", "D Evening", "assets/music_cache/tracks/d.wav", 30));
    catalog["records"].push_back(track("e", "E Evening", "assets/music_cache/tracks/e.wav", 30));
    start(catalog, false);
    make_tracks({{"a.wav", LONG_SECONDS}, {"c.wav", LONG_SECONDS}, {"d.wav", LONG_SECONDS}, {"e.wav", LONG_SECONDS}});
    struct Case {
        void (PlaybackControl::*op)();
        const char* expected;
    } cases[] = {{&PlaybackControl::play_previous_track, "E Evening"}, {&PlaybackControl::play_next_track, "C Evening"}};
    for (const auto& c : cases) {
        // The filter of the previous round still hides A, so it has to be cleared before A can be
        // selected again.
        app->table().filter_entry()->clear();
        app->table().on_search_filter_changed();
        select("A Morning");
        playback().play_selected();
        ASSERT_EQ(playing_title(), "A Morning");
        // The playing track filtered out, nothing selected: no reference row.
        app->table().filter_entry()->setText(QStringLiteral("Evening"));
        app->table().on_search_filter_changed();
        // These checks secure the precondition: A is still playing but has no visible row, and no
        // row is selected, so neither can serve as the starting point.
        ASSERT_EQ(app->table().visible_records().size(), 3u);
        app->table().view()->clearSelection();
        ASSERT_EQ(app->table().selected_record(), nullptr);
        (playback().*c.op)();
        EXPECT_EQ(playing_title(), c.expected);
        EXPECT_EQ(ffplay_children().size(), 1u);
    }
}

TEST_F(PlaybackTest, SinglePlayableTrackIsPlayedAgainByNext)
{
    start(default_catalog(), false);
    make_tracks({{"a.wav", LONG_SECONDS}});
    select("A Morning");
    playback().play_selected();
    // The pid is kept because title and file stay the same; a new pid is what tells a restart from
    // doing nothing.
    const long long first = ffplay_children().at(0).pid;
    playback().play_next_track();
    EXPECT_EQ(playing_title(), "A Morning");
    ASSERT_EQ(ffplay_children().size(), 1u);
    EXPECT_NE(ffplay_children().at(0).pid, first);
    EXPECT_EQ(running_option("-ss"), ""); // from the start
}

TEST_F(PlaybackTest, MiddleStartsAtHalfTheDuration)
{
    Json catalog = default_catalog();
    // The middle comes from the catalog, not from the file: 4 / 2 gives 2.000, while the 30 s file
    // would give 15.
    catalog["records"][2]["duration"] = 4;
    // Without a duration there is nothing to halve, so A must start without "-ss" and show a total
    // of 00:00.
    catalog["records"][0].erase("duration");
    start(catalog, false);
    make_long_tracks();
    select("C Evening");
    playback().play_middle_track();
    EXPECT_EQ(running_option("-ss"), "2.000");
    EXPECT_EQ(status(), QStringLiteral("Started from the middle: C Evening"));
    select("A Morning"); // no duration: from the start
    playback().play_middle_track();
    EXPECT_EQ(running_file(), (root / "assets/music_cache/tracks/a.wav").string());
    EXPECT_EQ(running_option("-ss"), "");
    playback().player_tick();
    EXPECT_EQ(app->playback().position_label()->text(), QStringLiteral("Position: 00:00 / 00:00"));
}

TEST_F(PlaybackTest, AutoplayWithoutPlayableRowsDoesNothing)
{
    start(default_catalog(), false);
    // A marker text, so that any message set by the attempt would be noticed.
    app->set_status(std::string("before"));
    playback().toggle_autoplay();
    // With no playable row the switch must fall back to off; otherwise the button would offer to
    // end something that never began.
    EXPECT_FALSE(app->playback().autoplay_enabled());
    EXPECT_EQ(status(), QStringLiteral("before"));
    EXPECT_EQ(app->playback().autoplay_button()->text(), QStringLiteral("Autoplay"));
    EXPECT_TRUE(ffplay_children().empty());
}

TEST_F(PlaybackTest, AutoplayAdvancesAlongTheTableWhenATrackEnds)
{
    start(default_catalog(), false);
    // Short files, so each ffplay ends soon; the clock says when a track had its second.
    make_tracks({{"a.wav", 0.2}, {"c.wav", 0.2}});
    use_manual_clock();
    select("A Morning");
    playback().toggle_autoplay();
    EXPECT_TRUE(app->playback().autoplay_enabled());
    EXPECT_EQ(app->playback().autoplay_button()->text(), QStringLiteral("Autoplay off"));
    EXPECT_EQ(playing_title(), "A Morning");
    // The tick notices the end and plays C (B has no file), then wraps to A.
    for (const char* next : {"C Evening", "A Morning"}) {
        ASSERT_TRUE(wait_until([&] { return !playback().is_playing(); }, 20000)) << "ffplay did not end";
        // A track counts as played only after more than one second by the clock, and the manual
        // clock stands still by itself, so 1.5 s are added by hand.
        advance(1.5);
        playback().player_tick();
        // The tick only schedules the change. The next track starts once the event loop runs,
        // which the wait below allows for.
        EXPECT_TRUE(app->playback().autoplay_advance_pending()) << next;
        ASSERT_TRUE(wait_until([&] { return playing_title() == next; }, 20000)) << playing_title();
        EXPECT_EQ(status(), QStringLiteral("Next track: ") + QString::fromUtf8(next));
        EXPECT_FALSE(app->playback().autoplay_advance_pending());
        // At most one, not exactly one: a 0.2 s file may already be over when this is reached.
        EXPECT_LE(ffplay_children().size(), 1u);
    }
    playback().toggle_autoplay();
    EXPECT_FALSE(app->playback().autoplay_enabled());
    EXPECT_EQ(status(), QStringLiteral("Autoplay stopped."));
    EXPECT_EQ(app->playback().autoplay_button()->text(), QStringLiteral("Autoplay"));
}

TEST_F(PlaybackTest, AutoplayGivesATrackMoreThanOneSecondAndNeverAdvancesWhilePaused)
{
    start(default_catalog(), false);
    const fs::path tracks = root / "assets/music_cache/tracks";
    // A file that cannot be played ends at once, which would make autoplay race through a list of
    // broken files without the one-second rule.
    write_bytes(tracks / "a.wav", std::string(4096, '\x5a')); // ffplay gives up on it at once
    make_tracks({{"c.wav", LONG_SECONDS}});
    use_manual_clock();
    select("A Morning");
    playback().toggle_autoplay();
    ASSERT_EQ(playing_title(), "A Morning");
    const double started = playback().play_started_at();
    // The start time comes from the manual clock, so the offsets below are measured from it.
    EXPECT_EQ(started, clock);
    ASSERT_TRUE(wait_until([&] { return !playback().is_playing(); }, 20000)) << "ffplay did not give up";
    // Ended, but not played for more than a second yet: the tick waits.
    for (const double played : {0.0, 0.5, 1.0}) {
        // The clock is set from the start time and not added up, so the last round lies at the
        // boundary: 1.0 s is still too short, and 1.01 s further down is enough.
        clock = started + played;
        playback().player_tick();
        EXPECT_FALSE(app->playback().autoplay_advance_pending()) << played;
    }
    EXPECT_EQ(playing_title(), "A Morning");
    clock = started + 1.01;
    playback().player_tick();
    EXPECT_TRUE(app->playback().autoplay_advance_pending());
    ASSERT_TRUE(wait_until([&] { return playing_title() == "C Evening"; }, 20000)) << playing_title();
    EXPECT_EQ(status(), QStringLiteral("Next track: C Evening"));

    // With the second over and no ffplay running, both conditions for advancing are met. Only the
    // pause keeps the ticks below from moving on.
    advance(1.1); // C plays past its first second
    playback().pause_resume_audio();
    ASSERT_TRUE(ffplay_gone());
    for (int tick = 0; tick < 6; ++tick) { // no ffplay running, but paused
        advance(0.25);
        playback().player_tick();
    }
    EXPECT_EQ(playing_title(), "C Evening");
    EXPECT_FALSE(app->playback().autoplay_advance_pending());
    EXPECT_TRUE(ffplay_children().empty());
    // Pausing holds autoplay back but does not switch it off.
    EXPECT_TRUE(app->playback().autoplay_enabled());
    playback().stop_audio();
}

TEST_F(PlaybackTest, AutoplayOnAPlayingTrackOnlySelectsItsRow)
{
    start(default_catalog(), false);
    make_long_tracks();
    select("C Evening");
    playback().play_selected();
    const long long pid = ffplay_children().at(0).pid;
    // The selection is moved away from the playing track on purpose, to show that autoplay follows
    // what is playing and not what is selected.
    select("A Morning");
    playback().toggle_autoplay();
    // Two tracks, A and C: the row without a file is not counted.
    EXPECT_EQ(status(), QStringLiteral("Autoplay follows the table: 2 tracks."));
    EXPECT_EQ(app->table().selected_record(), playback().playing_record());
    ASSERT_EQ(ffplay_children().size(), 1u);
    EXPECT_EQ(ffplay_children().at(0).pid, pid); // not restarted
}

TEST_F(PlaybackTest, PauseSeekResumeKeepsThePause)
{
    Json catalog = default_catalog();
    catalog["records"][0]["duration"] = 6;
    start(catalog, false);
    make_tracks({{"a.wav", LONG_SECONDS}});
    select("A Morning");
    playback().play_selected();
    // Confirms that a process exists before the pause, so that its absence afterwards is the work
    // of the pause.
    ASSERT_EQ(running_file(), (root / "assets/music_cache/tracks/a.wav").string()); // ffplay has started
    playback().pause_resume_audio();
    EXPECT_TRUE(app->playback().is_paused());
    EXPECT_EQ(app->playback().pause_button()->text(), QStringLiteral("Resume"));
    EXPECT_EQ(status(), QStringLiteral("Playback paused"));
    EXPECT_TRUE(ffplay_gone());

    // 4.0 lies within the 6 s set above, so it is stored unchanged and turns up as 4.000 on
    // resume.
    playback().seek_audio(4.0);
    EXPECT_TRUE(ffplay_children().empty()); // only stored while paused
    EXPECT_EQ(status(), QStringLiteral("Position set: 00:04"));
    // Replaces the seek message, so that any text set by the resume would show.
    app->set_status(std::string("unchanged"));

    playback().pause_resume_audio();
    EXPECT_FALSE(app->playback().is_paused());
    EXPECT_EQ(app->playback().pause_button()->text(), QStringLiteral("Pause"));
    EXPECT_EQ(status(), QStringLiteral("unchanged")); // resume says nothing
    EXPECT_EQ(running_option("-ss"), "4.000");
}

TEST_F(PlaybackTest, SeekAfterTheEndStartsAgain)
{
    start(default_catalog(), false);
    // The different lengths are intended: at the natural end the position reads as the catalog's
    // 1.2 s, shown as 00:01, and not as the file's 0.3 s.
    make_tracks({{"a.wav", 0.3}}); // ends soon; the catalog still says 1.2 s
    select("A Morning");
    playback().play_selected();
    ASSERT_TRUE(wait_until([&] { return ffplay_children().empty(); }, 20000));
    playback().player_tick();
    EXPECT_EQ(app->playback().position_label()->text(), QStringLiteral("Position: 00:01 / 00:01")); // ended: the duration
    make_tracks({{"a.wav", LONG_SECONDS}}); // so the restarted one is still there to look at
    // The engine is not paused here, its process has simply ended. A seek must then start a new
    // one at 0.6 s instead of only storing the position.
    playback().seek_audio(0.6);
    EXPECT_EQ(running_option("-ss"), "0.600");
}

TEST_F(PlaybackTest, ClickOnThePositionScaleJumpsAndDragShowsThePosition)
{
    Json catalog = default_catalog();
    catalog["records"][0]["duration"] = 8;
    start(catalog, false);
    make_tracks({{"a.wav", LONG_SECONDS}});
    select("A Morning");
    playback().play_selected();
    playback().player_tick();
    QSlider* scale = app->playback().position_scale();
    // The scale counts tenths of a second, so 8 s give 80 steps.
    ASSERT_EQ(scale->maximum(), 80);
    const int w = scale->width();
    ASSERT_GT(w, 10);

    QTest::mousePress(scale, Qt::LeftButton, {}, QPoint(w / 2, scale->height() / 2));
    EXPECT_TRUE(app->playback().seeking());
    const double jumped = std::stod(running_option("-ss"));
    // w / 2 is cut for an odd width, so the expected value uses the same integer point. The 0.06 s
    // allowed covers half a step of the scale.
    EXPECT_NEAR(jumped, 8.0 * (w / 2) / w, 0.06); // a jump to the point, not a page step
    EXPECT_NEAR(scale->value(), 40, 1);

    // The event is built by hand with the left button held, because a move counts as a drag only
    // while a button is down.
    QMouseEvent move(QEvent::MouseMove, QPointF(w * 3 / 4, scale->height() / 2), scale->mapToGlobal(QPointF(w * 3 / 4, 1)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(scale, &move);
    const double dragged = PlaybackControl::pointer_target(w * 3 / 4, w, 8.0);
    EXPECT_EQ(app->playback().position_label()->text(),
              QStringLiteral("Position: ") + qs(PlaybackControl::_fmt_time(dragged)) + QStringLiteral(" / 00:08"));
    // The running ffplay is still near 4 s. A tick that followed it would pull the scale back from
    // 60 to about 40 under the user's pointer.
    playback().player_tick(); // while seeking the tick leaves the scale alone
    EXPECT_NEAR(scale->value(), 60, 1);

    QTest::mouseRelease(scale, Qt::LeftButton, {}, QPoint(w * 3 / 4, scale->height() / 2));
    // Releasing ends the seeking state and sends the final position: 3/4 of 8 s is 6 s.
    EXPECT_FALSE(app->playback().seeking());
    EXPECT_NEAR(std::stod(running_option("-ss")), 6.0, 0.06);
    EXPECT_EQ(status(), QStringLiteral("Position set: ") + qs(PlaybackControl::_fmt_time(dragged)));
    EXPECT_EQ(ffplay_children().size(), 1u);
}

TEST_F(PlaybackTest, VolumeRestartsAtOnceAndADragNeverPilesUpProcesses)
{
    start(default_catalog(), false);
    make_tracks({{"a.wav", LONG_SECONDS}});
    select("A Morning");
    playback().play_selected();
    app->playback().volume_scale()->setValue(40);
    // ffplay gets its volume on the command line, so the new value appears there only because the
    // process was started again.
    EXPECT_EQ(running_option("-volume"), "40");
    EXPECT_EQ(engine()->settings.volume(), 40);
    EXPECT_EQ(load_settings(paths().settings)["volume"], 40);
    std::size_t most = 0;
    for (int v = 41; v <= 70; ++v) {
        app->playback().volume_scale()->setValue(v);
        // Counted after every step, since two processes overlapping for a moment in the middle of
        // the drag would be gone by the end.
        most = std::max(most, ffplay_children().size());
    }
    EXPECT_EQ(most, 1u);
    EXPECT_EQ(running_option("-volume"), "70");
    EXPECT_EQ(load_settings(paths().settings)["volume"], 70);

    playback().pause_resume_audio(); // paused: a change is only stored
    ASSERT_TRUE(ffplay_gone());
    app->playback().volume_scale()->setValue(20);
    EXPECT_TRUE(ffplay_children().empty());
    // The volume stored during the pause is used by the process that the resume starts.
    playback().pause_resume_audio();
    EXPECT_EQ(running_option("-volume"), "20");
}

TEST_F(PlaybackTest, StopEndsEveryFfplayAndResetsTheBar)
{
    start(default_catalog(), false);
    make_long_tracks();
    // An ffplay this window did not start.
    QProcess foreign;
    // Started by the test itself, so it is counted among the children but is unknown to the
    // player. Ending only the player's own process would leave it running.
    foreign.start(QStringLiteral("ffplay"), {QStringLiteral("-nodisp"), QStringLiteral("-autoexit"),
                                             QStringLiteral("-loglevel"), QStringLiteral("quiet"),
                                             qpath(root / "assets/music_cache/tracks/c.wav")});
    ASSERT_TRUE(foreign.waitForStarted());
    select("A Morning");
    playback().toggle_autoplay();
    ASSERT_EQ(ffplay_children().size(), 2u);
    playback().stop_audio();
    // Stopping goes beyond the engine's own process and calls the general ending of ffplay
    // processes exactly once.
    EXPECT_EQ(kills.load(), 1);
    EXPECT_TRUE(wait_until([] { return ffplay_children().empty(); }, 10000));
    EXPECT_EQ(playback().playing_record(), nullptr);
    EXPECT_FALSE(app->playback().autoplay_enabled());
    EXPECT_EQ(app->playback().autoplay_button()->text(), QStringLiteral("Autoplay"));
    EXPECT_EQ(app->playback().position_scale()->value(), 0);
    EXPECT_EQ(app->current_file_label->text(), QStringLiteral("-"));
    EXPECT_EQ(app->windowTitle(), QStringLiteral("Velmora"));
    EXPECT_EQ(status(), QStringLiteral("Playback stopped"));
    EXPECT_EQ(app->playback().play_started_at(), 0.0);
    // Lets QProcess collect the ended child before it is destroyed.
    foreign.waitForFinished(10000);
}

TEST_F(PlaybackTest, LateBandResultOfAnEarlierTrackIsDropped)
{
    Json catalog = default_catalog();
    // The durations make the two results distinguishable by size: 60 s / 0.2 s = 300 frames for A,
    // and 5 frames for C.
    catalog["records"][0]["duration"] = 60;
    catalog["records"][2]["duration"] = 1;
    start(catalog, false);
    make_tracks({{"a.wav", 60.0}, {"c.wav", 1.0}}); // A's decode takes longer, its result comes last
    select("A Morning");
    playback().play_selected(); // 300 frames on their way
    select("C Evening");
    playback().play_selected(); // 5 frames
    // Starting C clears the earlier frames, and its own result has not been delivered yet.
    EXPECT_TRUE(playback().band_frames().empty());
    // Both decodes over and their results delivered: A's must not replace C's.
    ASSERT_TRUE(app->ctx().jobs().wait_for_idle(30000));
    // 300 frames here would mean that the bars follow a track that is no longer playing.
    EXPECT_EQ(playback().band_frames().size(), 5u);

    // The tick draws the frame of the position.
    playback()._draw_tone_animation(0.45);
    // 0.45 / 0.2 = 2.25, so frame 2 is drawn.
    const BandFrame f = playback().band_frames()[2];
    EXPECT_DOUBLE_EQ(app->playback().tone_canvas()->low(), f.low);
    EXPECT_DOUBLE_EQ(app->playback().tone_canvas()->high(), f.high);
    EXPECT_EQ(app->playback().tone_canvas()->label(0), QStringLiteral("Low"));

    playback().stop_audio(); // frames stay after stop
    EXPECT_EQ(playback().band_frames().size(), 5u);
}

TEST_F(PlaybackTest, OpenSelectedFileCases)
{
    start(default_catalog());
    // Nothing is selected and nothing is playing, so there is no file to name and a hint is shown
    // instead of an error.
    app->table().view()->clearSelection();
    playback().open_selected_file();
    ASSERT_EQ(dialogs->count("info"), 1);
    EXPECT_EQ(dialogs->last("info")->title, QStringLiteral("Open local file"));
    EXPECT_EQ(dialogs->last("info")->text, QStringLiteral("Select or play a track first."));

    select("B Nowhere");
    // A missing file is reported before the desktop is asked, so opened_files has a single entry
    // after C is opened below.
    playback().open_selected_file();
    ASSERT_EQ(dialogs->count("error"), 1);
    EXPECT_EQ(dialogs->last("error")->text,
              QStringLiteral("Local file not found:\n") + qpath(root / "assets/music_cache/tracks/b.wav"));

    select("C Evening");
    playback().open_selected_file();
    ASSERT_EQ(desktop->opened_files.size(), 1u);
    EXPECT_EQ(desktop->opened_files[0], qpath(root / "assets/music_cache/tracks/c.wav"));
    EXPECT_EQ(status(), QStringLiteral("Opened local file: ") + desktop->opened_files[0]);

    // No application for the file: an error box in the window's language, status unchanged.
    desktop->open_file_result = false;
    app->set_status(std::string("-"));
    playback().open_selected_file();
    ASSERT_EQ(dialogs->count("error"), 2);
    EXPECT_EQ(dialogs->last("error")->title, QStringLiteral("Open local file"));
    EXPECT_EQ(dialogs->last("error")->text, QStringLiteral("No application could open this file:\n") + desktop->opened_files[1]);
    EXPECT_EQ(status(), QStringLiteral("-"));
}

TEST_F(PlaybackTest, CloseSavesTheVolumeEndsPlaybackAndTheMiniPlayers)
{
    start(default_catalog());
    select("A Morning");
    playback().play_selected();
    // A QPointer, because closing may delete the mini player; the check after the close accepts a
    // deleted window as well as a hidden one.
    QPointer<MiniPlayer> mini = playback().audio_tools().show_mini_player(playback());
    ASSERT_TRUE(mini && mini->isVisible());
    EXPECT_TRUE(mini->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(mini->now_playing()->text().contains(QStringLiteral("A Morning")));
    // With its signals blocked the slider moves without its handler running, so 33 is neither
    // applied nor saved until the window closes.
    app->playback().volume_scale()->blockSignals(true);
    app->playback().volume_scale()->setValue(33); // not yet saved: close stores it
    app->playback().volume_scale()->blockSignals(false);
    app->close();
    QApplication::processEvents();
    EXPECT_TRUE(!mini || !mini->isVisible());
    EXPECT_TRUE(ffplay_gone());
    EXPECT_EQ(load_settings(paths().settings)["volume"], 33);
}

TEST_F(PlaybackTest, MiniPlayerButtonsDriveThePlayback)
{
    start(default_catalog(), false);
    make_long_tracks();
    select("A Morning");
    MiniPlayer* mini = playback().audio_tools().show_mini_player(playback());
    EXPECT_EQ(mini->windowTitle(), QStringLiteral("Mini player"));
    // The order of the texts is the index order used by the clicks below: 1 plays, 3 pauses, 4
    // goes to the next track, 5 stops and 6 closes.
    const char* texts[] = {"Back", "Play", "Middle", "Pause", "Next", "Stop", "Close"};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(mini->button(i)->text(), QString::fromUtf8(texts[i]));
    mini->button(1)->click();
    EXPECT_EQ(playing_title(), "A Morning");
    mini->button(4)->click();
    // Next from the mini player obeys the same rule as in the main window and skips B.
    EXPECT_EQ(playing_title(), "C Evening");
    EXPECT_TRUE(wait_until([&] { return mini->now_playing()->text().contains(QStringLiteral("C Evening")); }, 5000))
        << mini->now_playing()->text().toStdString(); // follows the track
    mini->button(3)->click();
    EXPECT_TRUE(app->playback().is_paused());
    EXPECT_EQ(mini->button(3)->text(), QStringLiteral("Pause")); // keeps its text
    mini->topmost()->setChecked(false);
    EXPECT_FALSE(mini->windowFlags() & Qt::WindowStaysOnTopHint);
    mini->button(5)->click();
    EXPECT_EQ(playing_title(), "");
    // After the close the plain pointer may dangle, so from here on only the guard is looked at.
    QPointer<MiniPlayer> guard(mini);
    mini->button(6)->click();
    QApplication::processEvents();
    // processEvents does not carry out deferred deletions when called outside a running event
    // loop, so they are sent explicitly before the guard is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    EXPECT_TRUE(app->isVisible()); // closing it leaves the main window alone
}

TEST_F(PlaybackTest, PlayerBarScreenshotWhilePlaying)
{
    Json catalog = default_catalog();
    // Matches the 30 s of the generated file, so the scale ends at 300 and the position stays
    // inside it.
    catalog["records"][0]["duration"] = LONG_SECONDS;
    start(catalog, false);
    // A swelling tone, so the bands differ from frame to frame.
    make_audio(root / "assets/music_cache/tracks/a.wav",
               QStringLiteral("aevalsrc=0.6*sin(2*PI*(180+40*t)*t)*abs(sin(PI*t*0.6)):s=44100:d=30"));
    app->resize(1320, 780);
    select("A Morning");
    playback().play_selected();
    // Once ffplay has played a little and the bands are decoded, a tick moves
    // the scale and draws them.
    ASSERT_TRUE(wait_until([&] { return engine()->controls.currentPosition() > 0.2 && !playback().band_frames().empty(); },
                           30000));
    // One tick by hand makes sure that the picture shows the position and bands just waited for.
    // More than 0.2 s played means at least step 2 on the scale.
    playback().player_tick();
    // The bar is reached through the scale's parent, so the scale has to stay a direct child of
    // the bar for the picture to show all of it.
    QWidget* bar = app->playback().position_scale()->parentWidget();
    const QImage shot = bar->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    const fs::path file = dir / "player_bar.png";
    ASSERT_TRUE(shot.save(qpath(file), "PNG"));
    EXPECT_GT(fs::file_size(file), 500u);
    // The band display sits at the right end with its dark background.
    const QPoint canvas_at = app->playback().tone_canvas()->mapTo(bar, QPoint(2, 2));
    // The point 2 pixels in from the corner lies inside the 1-pixel border and above the bars,
    // where the plain background shows.
    EXPECT_EQ(QColor(shot.pixel(canvas_at)), QColor(0x11, 0x18, 0x20));
    EXPECT_GT(app->playback().position_scale()->value(), 0);
    EXPECT_LT(app->playback().position_scale()->value(), app->playback().position_scale()->maximum());
    EXPECT_EQ(app->playback().position_scale()->maximum(), 300);
    // Extra copies for looking at by eye. They are written only when the variable is set, and
    // their saving is not checked.
    if (const QByteArray out = qgetenv("VELMORA_SCREENSHOT_DIR"); !out.isEmpty()) {
        shot.save(QString::fromLocal8Bit(out) + QStringLiteral("/player_bar.png"), "PNG");
        app->grab().save(QString::fromLocal8Bit(out) + QStringLiteral("/main_window_playing.png"), "PNG");
    }
}

} // namespace
