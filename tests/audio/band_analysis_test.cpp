// Band levels: the per-frame reduction, normalisation, the ffmpeg decode on
// real files, the worker's queued hand-over, the substitute animation and the
// band display's drawing.

#include "audio/band_analysis.h"
#include "audio/tone_canvas.h"
#include "audio_fixtures.h"

#include <QImage>
#include <QPainter>

#include <cmath>

using namespace vel;
using namespace vel::testing;

namespace {

// Follows sound on its way to a three-bar display. The pure steps come first: 1600 samples reduced
// to one frame, frames scaled against the peak of their band, and the length limit with the
// command line built from it. The fixture tests then send real files through the decode, directly
// and as a background job that reports back to an object's thread. The last two tests cover levels
// computed from stored track values instead of sound, and the pixels that levels turn into.
// Expected frame levels are written in sample units divided by S, which maps 16-bit samples to the
// range -1 to 1.
constexpr double S = 32768.0;

// The expected values pin the formulas: low is the signed mean, which cancels to 0 for the
// alternating input, mid is the RMS less 0.35 of low, and high is the size of the step between
// neighbouring samples.
TEST(BandFrameLevels, ReduceOneFrame)
{
    struct Case {
        const char* name;
        std::vector<std::int16_t> samples;
        BandFrame expected;
    };
    std::vector<std::int16_t> constant(1600, 1000);
    std::vector<std::int16_t> alternating(1600);
    for (std::size_t i = 0; i < alternating.size(); ++i)
        alternating[i] = i % 2 ? -1000 : 1000;
    // Mean 3.5, so mid is (3 - 0.35 * 3.5) / S = 1.775 / S. Without rounding the RMS down it would
    // be about 2.31 / S.
    std::vector<std::int16_t> small(1600);
    for (std::size_t i = 0; i < small.size(); ++i)
        small[i] = i % 2 ? 4 : 3; // rms 3.54 is rounded down to 3
    const Case cases[] = {
        {"constant", constant, {1000 / S, (1000 - 0.35 * 1000) / S, 0.0}},
        {"alternating", alternating, {0.0, 1000 / S, 2000 / S}},
        {"small", small, {3.5 / S, std::max(0.0, 3 / S - 0.35 * 3.5 / S), 1.0 / S}},
        {"silence", std::vector<std::int16_t>(1600, 0), {0, 0, 0}},
    };
    for (const auto& c : cases) {
        // 1600 samples have 1599 steps between them. Dividing the sum of steps by 1600 would give
        // 1998.75 instead of 2000 for the alternating case, far outside the tolerance.
        const BandFrame f = band_frame_levels(c.samples.data(), c.samples.size());
        EXPECT_NEAR(f.low, c.expected.low, 1e-12) << c.name;
        EXPECT_NEAR(f.mid, c.expected.mid, 1e-12) << c.name;
        EXPECT_NEAR(f.high, c.expected.high, 1e-12) << c.name;
    }
}

TEST(BandFrameLevels, NormalisedPerBandIntoRange)
{
    BandFrames frames{{0.2, 0.0, 0.5}, {0.4, 0.0, 0.001}, {0.0, 0.0, 1.0}};
    normalize_band_frames(frames);
    EXPECT_EQ(frames[0], (BandFrame{0.5, 0.03, 0.5}));
    EXPECT_EQ(frames[1], (BandFrame{1.0, 0.03, 0.03})); // 0.001 is raised to the floor
    EXPECT_EQ(frames[2], (BandFrame{0.03, 0.03, 1.0}));
}

TEST(BandAnalysis, LimitAndCommandLine)
{
    // The limit is the smaller of the duration and 900 s. An unknown duration and a duration of 0
    // both give the full 900 s, not an empty decode.
    EXPECT_DOUBLE_EQ(band_analysis_limit(1000.0), 900.0);
    EXPECT_DOUBLE_EQ(band_analysis_limit(std::nullopt), 900.0);
    EXPECT_DOUBLE_EQ(band_analysis_limit(0.0), 900.0);
    EXPECT_DOUBLE_EQ(band_analysis_limit(12.25), 12.25);
    // The arguments are a list, so the space in the path needs no quoting. The limit is written
    // with three decimals, and the final "-" sends raw mono 16-bit samples at 8 kHz to standard
    // output.
    const QStringList expected{QStringLiteral("-v"),  QStringLiteral("error"), QStringLiteral("-i"),
                               QStringLiteral("/m/a b.flac"), QStringLiteral("-t"), QStringLiteral("12.250"),
                               QStringLiteral("-ac"), QStringLiteral("1"),     QStringLiteral("-ar"),
                               QStringLiteral("8000"), QStringLiteral("-f"),   QStringLiteral("s16le"),
                               QStringLiteral("-")};
    EXPECT_EQ(band_analysis_arguments("/m/a b.flac", 12.25), expected);
}

class BandDecodeTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so files are created anew in every
    // test that needs them.
    WorkingFolder folder;
};

TEST_F(BandDecodeTest, FramesOfARealFileTrailingPartialDropped)
{
    const fs::path wav = folder.root() / "tone.wav";
    make_sine(wav, 2.1, 440, 44100);
    const auto frames = compute_band_frames(wav, 2.1);
    ASSERT_TRUE(frames);
    // 16800 / 1600 = 10.5, and the half frame at the end is not reported.
    EXPECT_EQ(frames->size(), 10u); // 16800 samples at 8 kHz: ten whole frames
    for (const auto& f : *frames) {
        for (double v : {f.low, f.mid, f.high}) {
            EXPECT_GE(v, 0.03);
            EXPECT_LE(v, 1.0);
        }
    }
    // A steady tone: mid and high sit near their peak in the inner frames.
    EXPECT_GT((*frames)[5].mid, 0.9);
    EXPECT_GT((*frames)[5].high, 0.9);

    // The duration limits the decode: 1 s gives five frames.
    const auto limited = compute_band_frames(wav, 1.0);
    // 8000 samples / 1600 = 5 frames, although the file itself holds 2.1 s.
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->size(), 5u);
}

TEST_F(BandDecodeTest, SilentTrackGivesTheFloorInEveryBand)
{
    const fs::path silent = folder.root() / "silent.opus";
    make_audio(silent, QStringLiteral("anullsrc=r=48000:cl=mono"),
               {QStringLiteral("-t"), QStringLiteral("1"), QStringLiteral("-c:a"), QStringLiteral("libopus")});
    // Without a duration the 900 s limit applies, so here the decode stops at the track's own end
    // after 1 s.
    const auto frames = compute_band_frames(silent, std::nullopt);
    ASSERT_TRUE(frames);
    // Guards the loop below, which would pass without checking anything if no frame came back.
    ASSERT_FALSE(frames->empty());
    for (const auto& f : *frames)
        EXPECT_EQ(f, (BandFrame{0.03, 0.03, 0.03}));
}

TEST_F(BandDecodeTest, LongTrackIsCutAt900SecondsAndRepeatsBeyond)
{
    const fs::path wav = folder.root() / "long.wav";
    // Changing pitch so frames differ; 8 kHz keeps the file small.
    make_audio(wav, QStringLiteral("aevalsrc=0.3*sin(2*PI*(200+t)*t):s=8000:d=1000"));
    const auto frames = compute_band_frames(wav, 1000.0);
    ASSERT_TRUE(frames);
    // A frame lasts 0.2 s, so 900 s give 900 * 5 = 4500 frames.
    EXPECT_EQ(frames->size(), 4500u);
    const BandSubstituteInput none;
    EXPECT_EQ(band_levels_at(*frames, 950.0, none, 0), (*frames)[250]);
    EXPECT_EQ(band_levels_at(*frames, 0.39, none, 0), (*frames)[1]);
}

TEST_F(BandDecodeTest, NothingForMissingUndecodableOrWithoutFfmpeg)
{
    const fs::path garbage = folder.root() / "garbage.mp3";
    write_bytes(garbage, std::string(10000, '\x17'));
    EXPECT_FALSE(compute_band_frames(folder.root() / "missing.wav", 10.0));
    EXPECT_FALSE(compute_band_frames(garbage, 10.0));
    const fs::path wav = folder.root() / "tone.wav";
    make_sine(wav, 0.5);
    const fs::path empty_dir = folder.root() / "empty_bin";
    fs::create_directories(empty_dir);
    // The wav is good and already written, so the emptied search path is what makes the next call
    // fail.
    ScopedEnv path("PATH", QByteArray(empty_dir.string().c_str()));
    EXPECT_FALSE(compute_band_frames(wav, 0.5));
}

TEST_F(BandDecodeTest, ResultArrivesQueuedOnTheContextsThreadOnlyWhileItLives)
{
    const fs::path wav = folder.root() / "tone.wav";
    make_sine(wav, 1.0);
    BackgroundJobs jobs;
    QObject context;
    BandFrames received;
    QThread* seen_thread = nullptr;
    // The callback writes to locals by reference without a lock. That holds because it runs on
    // this thread, which the check of seen_thread confirms.
    start_band_analysis(jobs, &context, wav, 1.0, [&](BandFrames frames) {
        received = std::move(frames);
        seen_thread = QThread::currentThread();
    });
    EXPECT_TRUE(received.empty()); // never synchronous
    ASSERT_TRUE(wait_until([&] { return !received.empty(); }, 30000));
    EXPECT_EQ(received.size(), 5u);
    EXPECT_EQ(seen_thread, QThread::currentThread());

    int late_calls = 0;
    auto* gone = new QObject;
    start_band_analysis(jobs, gone, wav, 1.0, [&](BandFrames) { ++late_calls; });
    // Control has not returned to the event loop since the start, so a result that is already
    // finished is at most queued. Deleting the context must drop the callback whether the job is
    // done or still running.
    delete gone;
    // Every result delivered by now, that one included: it found no receiver.
    ASSERT_TRUE(jobs.wait_for_idle(30000));
    EXPECT_EQ(late_calls, 0);
}

TEST(BandSubstitute, FromStoredValuesAndWallClock)
{
    const BandSubstituteInput defaults = band_substitute_input(nullptr);
    EXPECT_DOUBLE_EQ(defaults.centroid, 1200.0);
    EXPECT_DOUBLE_EQ(defaults.energy, 0.35);
    EXPECT_DOUBLE_EQ(defaults.zcr, 0.08);
    const BandFrame at_zero = substitute_band_levels(defaults, 0.0);
    // With the defaults, low is (2200 - 1200) / 2200 = 0.455, mid is 0.66 and high is 0.343 + 0.16
    // = 0.503, where 0.16 is twice the crossing rate.
    EXPECT_NEAR(at_zero.low, 1000.0 / 2200.0, 1e-12);
    EXPECT_NEAR(at_zero.mid, 0.45 + 0.35 * 0.6, 1e-12);
    EXPECT_NEAR(at_zero.high, 1200.0 / 3500.0 + 0.16, 1e-12);

    // Stored values may be text or numbers. The text "0" is read as a number and then treated as
    // absent, and an energy of 2.0 is kept as it is: 0.45 + 2 * 0.6 = 1.65 is limited only when
    // the level is computed.
    Json record{{"spectral_centroid_hz", "0"}, {"energy_variation", 2.0}, {"zero_crossing_rate", "x"}};
    const BandSubstituteInput in = band_substitute_input(&record);
    EXPECT_DOUBLE_EQ(in.centroid, 1200.0); // zero counts as absent
    EXPECT_DOUBLE_EQ(in.energy, 2.0);
    EXPECT_DOUBLE_EQ(in.zcr, 0.08);        // non-numeric counts as absent
    EXPECT_DOUBLE_EQ(substitute_band_levels(in, 0.0).mid, 1.0); // limited to 1

    // 2200 - 9000 is negative, so low ends at its floor, which is 0.05 here and not the 0.03 of
    // decoded frames.
    Json bright{{"spectral_centroid_hz", 9000}};
    EXPECT_DOUBLE_EQ(substitute_band_levels(band_substitute_input(&bright), 0.0).low, 0.05); // raised to the floor
    // The animation moves with the clock.
    EXPECT_NE(substitute_band_levels(defaults, 0.3).low, at_zero.low);
}

TEST(ToneCanvasDrawing, BarsColoursAndLabels)
{
    ToneCanvas canvas;
    EXPECT_EQ(canvas.size(), QSize(220, 54));
    canvas.set_labels(QStringLiteral("Tief"), QStringLiteral("Mitte"), QStringLiteral("Hoch"));
    canvas.set_levels(1.0, 0.0, 0.5);
    // QImage leaves its pixels uninitialised, so the background checks below also prove that
    // render_bars fills the whole area itself.
    QImage image(220, 54, QImage::Format_RGB32);
    QPainter p(&image);
    canvas.render_bars(p, 220, 54);
    p.end();
    // Bar width (220 - 32) / 3 = 62.67; bars start at 10, 78.67 and 147.33.
    const QRgb background = qRgb(0x11, 0x18, 0x20);
    EXPECT_EQ(image.pixel(40, 20), qRgb(0x4f, 0xb3, 0xff)); // low at full height: top 54-8-32 = 14
    EXPECT_EQ(image.pixel(40, 12), background);
    // Bars stand on y = 46. The minimum bar covers rows 42 to 45, so row 44 is coloured and row 40
    // is not; the half-height bar begins at row 30.
    EXPECT_EQ(image.pixel(110, 44), qRgb(0x68, 0xd3, 0x91)); // mid at 0: the 4-pixel minimum
    EXPECT_EQ(image.pixel(110, 40), background);
    EXPECT_EQ(image.pixel(180, 40), qRgb(0xff, 0xd1, 0x66)); // high at half: 16 pixels
    EXPECT_EQ(image.pixel(180, 28), background);
    EXPECT_EQ(image.pixel(0, 0), qRgb(0x7f, 0x8b, 0x98));    // border
    EXPECT_EQ(image.pixel(74, 44), background);              // the gap between bars
    EXPECT_EQ(canvas.label(1), QStringLiteral("Mitte"));
    // A label pixel somewhere in the top row of the low bar's column.
    bool label_drawn = false;
    // Row 0 is the border and the full-height bar starts at row 14, so between them only text can
    // differ from the background.
    for (int y = 1; y < 14 && !label_drawn; ++y)
        for (int x = 20; x < 62 && !label_drawn; ++x)
            label_drawn = image.pixel(x, y) != background;
    EXPECT_TRUE(label_drawn);
}

} // namespace
