// Compression runs with the real ffmpeg and ffprobe on sources made with
// lavfi: every source type, results checked by ffprobe, names, attempts that
// give no saving or fail, results that are not whole, the time-out, cover
// art and tags, the target size, sources outside the cache, cancel, edits
// of the catalog made while a run goes on, when commits happen, records
// handed over by a window, and a catalog that cannot be written.

#include "compression_fixture.h"

#include "core/compression_run.h"

#include <QElapsedTimer>

#include <csignal>
#include <fstream>
#include <tuple>

namespace vel::test {
namespace {

// Each test has an empty catalog in its own folder. It adds sources with add_track, calls run(),
// and then judges by what the catalog and the tracks folder hold on disk, since the result object
// alone would not show a record that was not saved.
class CompressionRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!find_ffmpeg() || !find_ffprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        root = make_working_folder(dir / "root", catalog_of({}));
        tracks = paths().tracks_dir;
    }
    // A source in the tracks folder and its record in the catalog.
    Json add_track(const std::string& id, const std::string& name, double seconds = 3,
                   const std::vector<std::string>& options = {}, const std::vector<std::string>& inputs = {})
    {
        const fs::path file = tracks / name;
        EXPECT_TRUE(make_source(file, seconds, options, inputs)) << name;
        Json record = track_record(id, "Title " + id, file, seconds);
        add_record(record);
        return record;
    }
    // The count in tracks is brought up to date in the same change as the new record, so the two
    // agree whenever the catalog is read.
    void add_record(const Json& record)
    {
        CatalogFile(paths().catalog).modify([&](Json& doc) {
            doc["records"].push_back(record);
            doc["tracks"] = doc["records"].size();
            return true;
        });
    }
    CompressionRunResult run(const std::vector<std::string>& keys, CompressionRunOptions options = {},
                             std::optional<double> target = std::nullopt, bool force = false,
                             const CompressionProgress& progress = {})
    {
        return compress_records_by_keys(keys, target, progress, force, options);
    }
    std::vector<std::string> all_keys() { return identities_of(stored_records()); }
    // The real ffmpeg behind a script that first sleeps when it encodes a
    // source (`encode`) or checks a result (`check`) whose path matches a
    // shell pattern.
    fs::path delaying_ffmpeg(const std::vector<std::tuple<std::string, std::string, double>>& delays)
    {
        std::string script = "#!/bin/sh\nkind=\nfor a in \"$@\"; do case \"$a\" in -c:a) kind=encode ;; null) "
                             "kind=check ;; esac; done\nfor a in \"$@\"; do case \"$kind:$a\" in\n";
        for (const auto& [kind, pattern, seconds] : delays)
            script += "  " + kind + ":" + pattern + ") sleep " + format_fixed(seconds, 1) + " ;;\n";
        // exec puts ffmpeg in the shell's place under the same process id, so ending the process
        // ends ffmpeg itself and its exit code comes through. The full path written here comes
        // from find_ffmpeg(), so the script does not call itself.
        script += "esac; done\nexec '" + path_to_utf8(*find_ffmpeg()) + "' \"$@\"\n";
        const fs::path fake = dir / "bin" / "ffmpeg";
        write_text_file(fake, script);
        fs::permissions(fake, fs::perms::owner_all);
        return fake;
    }

    TempDir dir;
    fs::path root;
    fs::path tracks;
};

TEST_F(CompressionRun, EverySourceTypeBecomesAWholeSmallerFile)
{
    struct Case {
        const char* name;
        const char* result;
        const char* codec;
    };
    // PCM and FLAC sources stay lossless and become FLAC, lossy ones become Opus. An Opus source
    // is encoded again as well: from 320 kbit/s down to 192 there is enough to save.
    const Case cases[] = {
        {"a.wav", "a_vel.flac", "flac"},   {"b.aif", "b_vel.flac", "flac"},   {"c.aiff", "c_vel.flac", "flac"},
        {"d.flac", "d_vel.flac", "flac"},  {"e.mp3", "e_vel.opus", "opus"},   {"f.m4a", "f_vel.opus", "opus"},
        {"g.aac", "g_vel.opus", "opus"},   {"h.ogg", "h_vel.opus", "opus"},   {"i.oga", "i_vel.opus", "opus"},
        {"j.opus", "j_vel.opus", "opus"},  {"k.wma", "k_vel.opus", "opus"},
    };
    std::map<std::string, std::uint64_t> sizes;
    for (const Case& c : cases) {
        add_track(c.name, c.name);
        sizes[c.name] = vel::file_size(tracks / c.name);
    }
    const CompressionRunResult result = run(all_keys());
    EXPECT_TRUE(result.error.empty()) << result.error;
    EXPECT_EQ(result.targets, 11);
    EXPECT_EQ(result.changed, 11);
    EXPECT_EQ(result.failed + result.skipped, 0);

    double saved = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json record = stored_record(c.name);
        const fs::path result_file = tracks / c.result;
        EXPECT_EQ(record["local_path"], "assets/music_cache/tracks/" + std::string(c.result));
        EXPECT_FALSE(fs::exists(tracks / c.name)) << "the source goes once the record names the result";
        const Probed probed = probe_file(result_file);
        EXPECT_EQ(probed.codec, c.codec);
        EXPECT_NEAR(probed.duration, 3.0, 0.1);
        const std::uint64_t bytes = vel::file_size(result_file);
        // A result has to be under 98 percent of its source to be kept;
        // NoSavingIsRememberedUntilTheFileChanges covers the other side of that limit.
        EXPECT_LT(static_cast<double>(bytes), 0.98 * static_cast<double>(sizes[c.name]));
        EXPECT_EQ(record["compression"]["status"], "compressed");
        EXPECT_EQ(record["compression"]["method"], std::string(c.codec) == "flac" ? "flac-lossless" : "opus-192k");
        EXPECT_EQ(record["compression"]["compressed_bytes"], bytes);
        EXPECT_EQ(record["compression"]["original_path"], "assets/music_cache/tracks/" + std::string(c.name));
        EXPECT_EQ(record["compression_original_bytes"], sizes[c.name]);
        // Computed from the result's size over the three seconds of the record, cut to a whole
        // number: 72,000 bytes give 192,000 bit/s.
        EXPECT_EQ(record["bit_rate"], static_cast<long long>(bytes * 8 / 3));
        saved += static_cast<double>(sizes[c.name] - bytes);
    }
    // The run reports the saving unrounded in units of 1048576 bytes; the stored summary below
    // rounds the same sum to three decimals.
    EXPECT_NEAR(result.saved, saved / 1048576.0, 1e-9);
    const Json summary = stored_top("last_compression");
    EXPECT_EQ(summary["changed"], 11);
    EXPECT_EQ(summary["saved_mb"], round_decimals(saved / 1048576.0, 3));
    EXPECT_EQ(stored_top("tracks"), 11);
    EXPECT_TRUE(files_containing(tracks, ".part.").empty());
}

TEST_F(CompressionRun, StrongerProfilesTurnLosslessIntoOpus)
{
    add_track("w", "w.wav");
    add_track("f", "f.flac");
    CompressionRunOptions options;
    options.profile_key = "strong";
    EXPECT_EQ(run(all_keys(), options).changed, 2);
    for (const char* id : {"w", "f"}) {
        const Json record = stored_record(id);
        EXPECT_EQ(record["compression_method"], "opus-128k");
        EXPECT_EQ(probe_file(root / record["local_path"].get<std::string>()).codec, "opus");
    }
}

TEST_F(CompressionRun, ResultsTakeTheNextFreeName)
{
    add_track("t", "track.mp3");
    // Two plain text files take the first names. A name in use is passed over whatever the file
    // holds, so the result goes to track_vel3 and neither file is overwritten.
    write_text_file(tracks / "track_vel.opus", "someone else's");
    write_text_file(tracks / "track_vel2.opus", "and another");
    EXPECT_EQ(run(all_keys()).changed, 1);
    EXPECT_EQ(stored_record("t")["local_path"], "assets/music_cache/tracks/track_vel3.opus");
    EXPECT_EQ(read_text_file(tracks / "track_vel.opus"), "someone else's");
    EXPECT_EQ(read_text_file(tracks / "track_vel2.opus"), "and another");
}

TEST_F(CompressionRun, NoSavingIsRememberedUntilTheFileChanges)
{
    // A small Opus file gets larger at 192k.
    add_track("o", "small.opus", 2, {"-b:a", "24k"});
    const std::uint64_t before = vel::file_size(tracks / "small.opus");
    CompressionRunResult result = run(all_keys());
    EXPECT_EQ(result.skipped, 1);
    EXPECT_EQ(result.changed, 0);
    Json record = stored_record("o");
    EXPECT_EQ(record["compression_status"], "skipped_no_saving");
    EXPECT_EQ(record["compression"]["original_bytes"], before);
    // The candidate is turned down at 98 percent of the original or above, even if it is a little
    // smaller: for a source of 10,000 bytes, a result of 9,800 is no saving.
    EXPECT_GE(record["compression"]["candidate_bytes"].get<double>(), 0.98 * static_cast<double>(before));
    // The verdict is tied to the state of the file it was reached on. While the signature still
    // matches, the record is left out of the targets; forcing ignores that.
    EXPECT_EQ(record["compression"]["source_signature"], compression_signature(record));
    EXPECT_EQ(record["local_path"], "assets/music_cache/tracks/small.opus");
    EXPECT_EQ(vel::file_size(tracks / "small.opus"), before);
    EXPECT_TRUE(files_containing(tracks, "_vel").empty());

    // Remembered: the next run has nothing to do, unless forced.
    EXPECT_EQ(run(all_keys()).targets, 0);
    EXPECT_EQ(run(all_keys(), {}, std::nullopt, true).targets, 1);
    // A changed file is a candidate again.
    ASSERT_TRUE(make_source(tracks / "small.opus", 2.5, {"-b:a", "24k"}));
    EXPECT_EQ(run(all_keys()).targets, 1);
}

TEST_F(CompressionRun, BrokenSourcesFailWithTheirErrorAndStay)
{
    write_text_file(tracks / "broken.mp3", std::string(20000, '\x13'));
    add_record(track_record("broken", "Broken", tracks / "broken.mp3", 3));
    write_text_file(tracks / "empty.wav", "");
    add_record(track_record("empty", "Empty", tracks / "empty.wav", 3));
    const CompressionRunResult result = run(all_keys());
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(result.skipped, 1); // the empty file: untouched
    const Json broken = stored_record("broken");
    EXPECT_EQ(broken["compression_status"], "failed");
    const std::string error = broken["compression"]["error"];
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error, "ffmpeg failed") << "ffmpeg's own words are kept";
    EXPECT_TRUE(fs::exists(tracks / "broken.mp3"));
    // An attempt leaves a compression entry, a skip of this kind does not. That difference decides
    // the second run: the broken file is held back by its entry, the empty one comes up again.
    EXPECT_FALSE(stored_record("empty").contains("compression"));
    EXPECT_TRUE(files_containing(tracks, "_vel").empty());
    // The failure is remembered with its signature; the empty file, never
    // attempted, is offered again.
    const CompressionRunResult again = run(all_keys());
    EXPECT_EQ(again.targets, 1);
    EXPECT_EQ(again.failed, 0);
}

TEST_F(CompressionRun, AWavWhoseHeaderClaimsHalfItsSoundKeepsItsSource)
{
    ASSERT_TRUE(make_source(tracks / "half.wav", 4));
    // The data chunk claims half of what follows it.
    std::string bytes = read_text_file(tracks / "half.wav");
    // In a WAV file the word data is followed by four bytes with the length of the samples, hence
    // the + 4. Four seconds of 16-bit stereo at 44,100 Hz are 705,600 bytes; after halving, the
    // header claims 352,800, which is two seconds.
    const std::size_t data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    std::uint32_t length = 0;
    std::memcpy(&length, bytes.data() + data + 4, 4);
    length /= 2;
    std::memcpy(bytes.data() + data + 4, &length, 4);
    write_text_file(tracks / "half.wav", bytes);
    // Shows that the trap works: comparing the result with ffprobe's duration of the source would
    // find 2 s on both sides and let half the track be lost. The run has to notice the four
    // seconds in another way.
    ASSERT_NEAR(probe_file(tracks / "half.wav").duration, 2.0, 0.05) << "the header misleads ffprobe too";
    add_record(track_record("half", "Half", tracks / "half.wav", 4));

    const CompressionRunResult result = run(all_keys());
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(result.changed, 0);
    const Json record = stored_record("half");
    EXPECT_EQ(record["local_path"], "assets/music_cache/tracks/half.wav");
    EXPECT_EQ(record["compression"]["error"], "the result lasts 2.00 s, the source holds 4.00 s");
    EXPECT_EQ(read_text_file(tracks / "half.wav"), bytes);
    EXPECT_TRUE(files_containing(tracks, "_vel").empty());
}

TEST_F(CompressionRun, ASlowEncoderIsEndedAtTheTimeLimitWithWhatItStarted)
{
    add_track("s", "slow.mp3");
    // Stands in for an ffmpeg that hangs, with a child of its own.
    const fs::path fake = dir / "bin" / "ffmpeg";
    const fs::path child_pid = dir / "child.pid";
    // The shell starts a long sleep, writes down its process id and waits. Ending the shell alone
    // would leave the sleep running, which is what the last check looks for.
    write_text_file(fake, "#!/bin/sh\nsleep 60 &\necho $! > '" + path_to_utf8(child_pid) + "'\nwait\n");
    fs::permissions(fake, fs::perms::owner_all);
    CompressionRunOptions options;
    options.ffmpeg = fake;
    options.timeout_ms = 1500;
    QElapsedTimer clock;
    clock.start();
    const CompressionRunResult result = run(all_keys(), options);
    // Well above the limit of 1.5 s to allow for a slow machine, well below the 60 s the script
    // would take if it were not ended.
    EXPECT_LT(clock.elapsed(), 15000);
    EXPECT_EQ(result.failed, 1);
    EXPECT_TRUE(contains(stored_record("s")["compression"]["error"].get<std::string>(), "time-out"));
    EXPECT_TRUE(fs::exists(tracks / "slow.mp3"));
    EXPECT_TRUE(files_containing(tracks, ".part.").empty());
    const long long pid = std::stoll(read_text_file(child_pid));
    // Signal 0 sends nothing and just asks whether the process exists. The wait is needed because
    // an ended process keeps its id until its parent, here whoever inherited it, collects it.
    EXPECT_TRUE(wait_until([&] { return ::kill(static_cast<pid_t>(pid), 0) != 0; }, 5000))
        << "the encoder's own child is ended with it";
}

TEST_F(CompressionRun, TagsAndCoverArtAreCarriedOver)
{
    const fs::path cover = dir / "cover.png";
    ASSERT_TRUE(ffmpeg_make({"-f", "lavfi", "-i", "color=c=red:s=64x64:d=1", "-frames:v", "1", path_to_utf8(cover)}));
    const std::vector<std::string> picture = {"-i", path_to_utf8(cover)};
    // Input 0 is the noise and input 1 the picture. Copying the video stream keeps the PNG as it
    // is, so cover_codec can show whether the run passed it on unconverted; attached_pic marks it
    // as cover art and not as a film.
    const std::vector<std::string> tagged = {"-map",      "0:a",         "-map",      "1:v",     "-c:v",
                                             "copy",      "-disposition:v", "attached_pic", "-metadata",
                                             "title=Grüße", "-metadata", "artist=Ada"};
    add_track("mp3", "art.mp3", 3, tagged, picture);
    add_track("flac", "art.flac", 3, tagged, picture);
    ASSERT_TRUE(probe_file(tracks / "art.mp3").cover);
    EXPECT_EQ(run(all_keys()).changed, 2);
    for (const char* name : {"art_vel.opus", "art_vel.flac"}) {
        SCOPED_TRACE(name);
        const Probed probed = probe_file(tracks / name);
        EXPECT_TRUE(probed.cover);
        EXPECT_EQ(probed.cover_codec, "png");
        EXPECT_EQ(probed.tags["title"], "Grüße");
        EXPECT_EQ(probed.tags["artist"], "Ada");
    }
}

TEST_F(CompressionRun, TargetSizeStopsOnceTheTracksFolderIsSmallEnough)
{
    add_track("big", "big.wav", 6);
    add_track("mid", "mid.wav", 4);
    add_track("small", "small.wav", 2);
    const double before = static_cast<double>(vel::folder_size(tracks)) / 1048576.0;
    CompressionRunOptions options;
    // With one track at a time, the folder can be measured before the next one starts; in
    // parallel, mid.wav might already be under way when the target is met.
    options.parallel = 1;
    // The largest file alone brings the folder below this.
    const double target = before - 0.5 * static_cast<double>(vel::file_size(tracks / "big.wav")) / 1048576.0;
    // In numbers: the WAV files hold 6 + 4 + 2 seconds, about 2.02 in units of 1048576 bytes, and
    // big.wav is about 1.01 of that. The target is then about 1.51, which is met if big.wav
    // shrinks to half or less.
    const CompressionRunResult result = run(all_keys(), options, target);
    EXPECT_EQ(result.changed, 1);
    EXPECT_EQ(stored_record("big")["compression_status"], "compressed");
    EXPECT_FALSE(stored_record("mid").contains("compression"));
    EXPECT_LE(static_cast<double>(vel::folder_size(tracks)) / 1048576.0, target);

    // Met before the first record: nothing runs, the summary is written.
    const CompressionRunResult none = run(all_keys(), options, 1e6);
    EXPECT_EQ(none.changed + none.skipped + none.failed, 0);
    // Even a run with nothing to do replaces the old summary, so it does not go on showing the
    // first run's figures.
    const Json summary = stored_top("last_compression");
    EXPECT_EQ(summary["changed"], 0);
    EXPECT_EQ(summary["saved_mb"], 0.0);
}

TEST_F(CompressionRun, ASourceOutsideTheCacheIsCompressedIntoItAndLeftAlone)
{
    const fs::path outside = dir / "music" / "own.wav";
    ASSERT_TRUE(make_source(outside, 3));
    const std::string bytes = read_text_file(outside);
    Json record = track_record("own", "Own", outside, 3);
    // Makes sure the source really counts as lying outside: a file within the working folder would
    // have been stored with a relative path.
    ASSERT_EQ(record["local_path"], path_to_utf8(outside));
    add_record(record);
    const CompressionRunResult result = run(all_keys());
    EXPECT_EQ(result.changed, 1);
    EXPECT_EQ(result.saved, 0.0) << "nothing was freed";
    EXPECT_EQ(read_text_file(outside), bytes);
    const Json stored = stored_record("own");
    EXPECT_EQ(stored["local_path"], "assets/music_cache/tracks/own_vel.flac");
    EXPECT_EQ(stored["compression_original_path"], path_to_utf8(outside));
    EXPECT_EQ(probe_file(tracks / "own_vel.flac").codec, "flac");
}

TEST_F(CompressionRun, ASourceAnotherRecordNamesStays)
{
    const Json first = add_track("one", "shared.wav");
    Json second = first;
    // Everything but the id is copied, so both records name shared.wav. Deleting it after the
    // first is compressed would leave the second without its file.
    second["track_id"] = "two";
    add_record(second);
    EXPECT_EQ(run({record_identity(first)}).changed, 1);
    EXPECT_EQ(stored_record("one")["local_path"], "assets/music_cache/tracks/shared_vel.flac");
    EXPECT_EQ(stored_record("two")["local_path"], "assets/music_cache/tracks/shared.wav");
    EXPECT_TRUE(fs::exists(tracks / "shared.wav"));
}

TEST_F(CompressionRun, ProgressIsToldBeforeEachTrackAndCancelStopsTheRun)
{
    add_track("a", "a.wav", 5);
    add_track("b", "b.wav", 4);
    add_track("c", "c.wav", 3);
    const std::uint64_t a_bytes = vel::file_size(tracks / "a.wav");
    std::atomic<bool> cancel{false};
    std::vector<CompressionProgressInfo> seen;
    std::vector<std::string> seen_ids; // the record is only lent for the call
    CompressionRunOptions options;
    options.parallel = 1;
    options.cancel = [&] { return cancel.load(); };
    options.lang = "de";
    const CompressionRunResult result =
        run(all_keys(), options, std::nullopt, false, [&](const CompressionProgressInfo& info) {
            seen.push_back(info);
            seen_ids.push_back(string_field(*info.record, "track_id"));
            // Progress comes before the track is worked on, so this cancels while b is under way:
            // a is already done, b is stopped part-way and c is not announced.
            if (info.index == 2) cancel = true;
        });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].index, 1);
    EXPECT_EQ(seen[0].total, 3);
    // The first track has no earlier one to estimate from, so this text stands in for a time; it
    // is German because lang is de. By the second track there is an estimate.
    EXPECT_EQ(seen[0].eta, "wird berechnet");
    EXPECT_EQ(seen[0].method, "flac-lossless");
    EXPECT_EQ(seen[0].source_bytes, a_bytes);
    EXPECT_EQ(seen_ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_NE(seen[1].eta, "wird berechnet");
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.changed, 1);
    // The track under way when cancelled is no attempt.
    EXPECT_FALSE(stored_record("b").contains("compression"));
    EXPECT_TRUE(fs::exists(tracks / "b.wav"));
    EXPECT_TRUE(files_containing(tracks, ".part.").empty());
    EXPECT_FALSE(stored_record("c").contains("compression"));
}

TEST_F(CompressionRun, EditsMadeWhileARunGoesOnSurvive)
{
    add_track("a", "a.wav", 3);
    add_track("b", "b.wav", 2);
    CompressionRunOptions options;
    options.parallel = 1;
    // The callback runs once before each of the two tracks. Each call puts a field on both
    // records, so a commit that wrote back a whole record as read at the start would lose rating_1
    // or rating_2, and one that wrote back the whole document would lose other_top_level.
    run(all_keys(), options, std::nullopt, false, [&](const CompressionProgressInfo& info) {
        // Another writer changes the catalog between the run's commits.
        CatalogFile(paths().catalog).modify([&](Json& doc) {
            for (Json& record : doc["records"]) record["rating_" + std::to_string(info.index)] = info.index;
            doc["other_top_level"] = "kept";
            return true;
        });
    });
    for (const char* id : {"a", "b"}) {
        const Json record = stored_record(id);
        EXPECT_EQ(record["compression_status"], "compressed") << id;
        EXPECT_EQ(record["rating_1"], 1) << id;
        EXPECT_EQ(record["rating_2"], 2) << id;
    }
    EXPECT_EQ(stored_top("other_top_level"), "kept");
}

// Writes into the file as the command line does, noting each write: its
// updates, whether the summary came with it, and which sources still existed.
class NotingCatalog : public CatalogFileCompression {
public:
    struct Write {
        std::size_t updates = 0;
        bool summary = false;
        std::vector<std::string> sources_left;
    };
    std::vector<fs::path> watched;
    std::vector<Write> writes;

    std::vector<CompressionCommitOutcome> commit(const std::vector<CompressionUpdate>& updates) override
    {
        // Noting comes before the write, so sources_left shows the folder as earlier commits left
        // it, not what this one removes.
        note(updates.size(), false);
        return CatalogFileCompression::commit(updates);
    }
    // The last results and the summary in one write. Noting it as a single entry lets the tests
    // tell it from a commit followed by finish().
    std::vector<CompressionCommitOutcome> commit_last(const std::vector<CompressionUpdate>& updates,
                                                      const Json& summary) override
    {
        note(updates.size(), true);
        return CatalogFileCompression::commit_last(updates, summary);
    }
    void finish(const Json& summary) override
    {
        note(0, true);
        CatalogFileCompression::finish(summary);
    }

private:
    void note(std::size_t updates, bool summary)
    {
        Write write{updates, summary, {}};
        for (const fs::path& file : watched)
            if (fs::exists(file)) write.sources_left.push_back(path_to_utf8(file.filename()));
        writes.push_back(write);
    }
};

TEST_F(CompressionRun, AResultIsCommittedWhenItIsReadyAndItsSourceGoesRightAfter)
{
    add_track("first", "first.wav", 3);
    add_track("late", "late.mp3", 1);
    NotingCatalog catalog;
    catalog.watched = {tracks / "first.wav", tracks / "late.mp3"};
    CompressionRunOptions options;
    options.parallel = 1;
    // At 0 a ready result does not have to wait for the next commit to be due, so the writes
    // follow from the order in which results become ready.
    options.commit_interval_ms = 0;
    options.catalog = &catalog;
    // The second track's encoder runs while the first result is ready.
    options.ffmpeg = delaying_ffmpeg({{"encode", "*/late.mp3", 1.5}});
    const CompressionRunResult result = run(all_keys(), options);
    EXPECT_EQ(result.changed, 2);
    ASSERT_EQ(catalog.writes.size(), 2u);
    EXPECT_EQ(catalog.writes[0].updates, 1u);
    EXPECT_FALSE(catalog.writes[0].summary);
    // The last write brings the last record and the summary, and the first
    // source went with its own commit, not at the end of the run.
    EXPECT_EQ(catalog.writes[1].updates, 1u);
    EXPECT_TRUE(catalog.writes[1].summary);
    // late.mp3 is still there because the note is made before its own commit; first.wav is gone,
    // which shows it was deleted after the first write and not held until the end.
    EXPECT_EQ(catalog.writes[1].sources_left, (std::vector<std::string>{"late.mp3"}));
    EXPECT_EQ(result.times.commits, 2);
    EXPECT_EQ(stored_top("last_compression")["changed"], 2);
}

TEST_F(CompressionRun, ResultsReadyOnceNoEncoderIsLeftGoInOneWriteWithTheSummary)
{
    add_track("quick", "quick.wav", 3);
    add_track("late", "late.wav", 2);
    NotingCatalog catalog;
    CompressionRunOptions options;
    options.parallel = 2;
    options.commit_interval_ms = 0;
    options.catalog = &catalog;
    // Both encoders end at once; the first result is proven well before
    // the second.
    options.ffmpeg = delaying_ffmpeg({{"check", "*/quick_vel*", 0.8}, {"check", "*/late_vel*", 2.0}});
    // With both encoders finished, the result of quick.wav is ready after about 0.8 s and that of
    // late.wav after about 2. Even with an interval of 0 the first waits for the second, as one
    // write then does for both and the summary.
    const CompressionRunResult result = run(all_keys(), options);
    EXPECT_EQ(result.changed, 2);
    ASSERT_EQ(catalog.writes.size(), 1u);
    EXPECT_EQ(catalog.writes[0].updates, 2u);
    EXPECT_TRUE(catalog.writes[0].summary);
    EXPECT_EQ(result.times.commits, 1);
    EXPECT_FALSE(fs::exists(tracks / "quick.wav"));
    EXPECT_FALSE(fs::exists(tracks / "late.wav"));
}

TEST_F(CompressionRun, RecordsHandedOverAreWorkedOnInsteadOfTheFile)
{
    // The file still names the record's old file; the caller holds its new
    // one (a change the window's writer has not written yet).
    add_track("a", "old.wav", 2);
    // With old.wav gone, a run that went by the stored record would have nothing to compress, so
    // success shows that the records handed over were used.
    fs::remove(tracks / "old.wav");
    ASSERT_TRUE(make_source(tracks / "new.wav", 2));
    ASSERT_TRUE(make_source(tracks / "other.wav", 2));
    add_record(track_record("other", "Other", tracks / "other.wav", 2));
    CompressionRunOptions options;
    options.records = std::vector<Json>{track_record("a", "Title a", tracks / "new.wav", 2),
                                        track_record("other", "Other", tracks / "other.wav", 2)};
    const CompressionRunResult result = run({"a"}, options);
    EXPECT_EQ(result.targets, 1) << "only the records with the keys";
    EXPECT_EQ(result.changed, 1);
    EXPECT_EQ(result.times.catalog_read, 0.0) << "the file was not read";
    // The stored record is found by its identity even though it still names old.wav, and it takes
    // over the path of the result.
    EXPECT_EQ(stored_record("a")["local_path"], "assets/music_cache/tracks/new_vel.flac");
    EXPECT_EQ(stored_record("a")["compression_original_path"], "assets/music_cache/tracks/new.wav");
    EXPECT_FALSE(fs::exists(tracks / "new.wav"));
    EXPECT_TRUE(fs::exists(tracks / "other.wav"));
    EXPECT_FALSE(stored_record("other").contains("compression"));
}

// Takes the changes but cannot write them: they wait to be tried again.
class FailingCatalog : public CompressionCatalog {
public:
    int commits = 0;
    std::vector<CompressionCommitOutcome> commit(const std::vector<CompressionUpdate>& updates) override
    {
        ++commits;
        failed_ = true;
        // One outcome for each update, in step with the list passed in. uncertain says that the
        // change is neither saved nor dropped, so the run must not delete either file.
        std::vector<CompressionCommitOutcome> outcomes(updates.size());
        for (auto& outcome : outcomes) outcome.uncertain = true;
        return outcomes;
    }
    void finish(const Json&) override { ++commits; }
    std::string failure() const override { return failed_ ? "disk full" : ""; }

private:
    bool failed_ = false;
};

TEST_F(CompressionRun, ACatalogThatCannotBeWrittenStopsTheRunAndKeepsEveryFile)
{
    add_track("a", "a.wav", 4);
    add_track("b", "b.wav", 3);
    add_track("c", "c.wav", 2);
    FailingCatalog catalog;
    CompressionRunOptions options;
    options.parallel = 1;
    options.commit_interval_ms = 0;
    options.catalog = &catalog;
    // The first result is ready while the second track is still encoded.
    options.ffmpeg = delaying_ffmpeg({{"encode", "*/b.wav", 1.5}});
    // a.wav is tried first and its commit fails while the delayed encode of b.wav is still asleep,
    // so the run has one track to stop and another, c.wav, not to start.
    const CompressionRunResult result = run(all_keys(), options);
    EXPECT_EQ(result.error, "catalog not written: disk full");
    // The result may still be written: it and its source both stay.
    EXPECT_TRUE(fs::exists(tracks / "a.wav"));
    EXPECT_TRUE(fs::exists(tracks / "a_vel.flac"));
    // Nothing more was started; the track under way was stopped.
    for (const char* name : {"b.wav", "c.wav"}) EXPECT_TRUE(fs::exists(tracks / name)) << name;
    EXPECT_TRUE(files_containing(tracks, "b_vel").empty());
    EXPECT_TRUE(files_containing(tracks, "c_vel").empty());
    EXPECT_EQ(stored_record("a")["local_path"], "assets/music_cache/tracks/a.wav") << "the file as it was";
}

TEST_F(CompressionRun, OneRunAtATimePerWorkingFolder)
{
    add_track("a", "a.wav");
    // Held until the test ends, so the run meets a lock that another holder has. It has to report
    // that and leave the catalog alone instead of working on the same files.
    FileLock other(paths().cache_dir / ".compression.lock", 1000);
    const CompressionRunResult result = run(all_keys());
    EXPECT_TRUE(contains(result.error, "another compression run")) << result.error;
    EXPECT_FALSE(stored_record("a").contains("compression"));
}

TEST_F(CompressionRun, AnUnreadableCatalogIsAnErrorOfTheRun)
{
    write_text_file(paths().catalog, "{ not json");
    const CompressionRunResult result = run({"x"});
    EXPECT_FALSE(result.error.empty());
    // A catalog that cannot be parsed may still be repaired by hand, so the run must leave its
    // text as it is and not write a fresh one over it.
    EXPECT_EQ(read_text_file(paths().catalog), "{ not json");
}

} // namespace
} // namespace vel::test
