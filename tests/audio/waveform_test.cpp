// Waveform preview values: decode length and command line, the peak
// reduction, the substitute envelope, colours and the drawn canvas.

#include "audio/waveform_window.h"
#include "audio_fixtures.h"

#include <QPainter>

using namespace vel;
using namespace vel::testing;

namespace {

QByteArray samples_of(const std::vector<std::int16_t>& samples)
{
    QByteArray bytes;
    for (std::int16_t s : samples) {
        bytes.append(char(s & 0xff));
        bytes.append(char((s >> 8) & 0xff));
    }
    return bytes;
}

TEST(WaveformValues, DecodeSecondsAndCommandLine)
{
    struct Case {
        std::optional<double> duration;
        double seconds;
        const char* written;
    } cases[] = {{std::nullopt, 60, "60"}, {5.0, 10, "10"}, {10.5, 10.5, "10.5"}, {400.0, 90, "90"}, {0.0, 60, "60"},
                 {100.0 / 3.0, 100.0 / 3.0, "33.333333333333336"}}; // shortest form, all digits kept
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(waveform_seconds(c.duration), c.seconds);
        const QStringList args = waveform_arguments("/x/t.ogg", waveform_seconds(c.duration));
        EXPECT_EQ(args.join(QLatin1Char(' ')),
                  QStringLiteral("-v error -i /x/t.ogg -t %1 -vn -ac 1 -ar 4000 -f s16le -").arg(QLatin1String(c.written)));
    }
    const Json no_duration{{"title", "x"}};
    EXPECT_FALSE(waveform_input(no_duration, std::nullopt).duration);
    EXPECT_DOUBLE_EQ(waveform_seconds(waveform_input(no_duration, std::nullopt).duration), 60.0);
}

TEST(WaveformValues, PeaksPerBucket)
{
    std::vector<std::int16_t> samples(440, 0);
    samples[0] = -32768; // bucket 0: the full negative peak
    samples[3] = 16384;  // bucket 1
    auto values = waveform_from_samples(samples_of(samples));
    ASSERT_EQ(values.size(), 220u); // 440 div 220 = 2 samples per bucket
    EXPECT_DOUBLE_EQ(values[0], 1.0);
    EXPECT_DOUBLE_EQ(values[1], 0.5);
    EXPECT_DOUBLE_EQ(values[2], 0.0);

    // 439 samples: one per bucket, capped at 260 values.
    EXPECT_EQ(waveform_from_samples(samples_of(std::vector<std::int16_t>(439, 5))).size(), 260u);
    // 1000 samples: buckets of 4, the last one shorter is still a value.
    EXPECT_EQ(waveform_from_samples(samples_of(std::vector<std::int16_t>(1001, 5))).size(), 251u);
    EXPECT_TRUE(waveform_from_samples(QByteArray("\x01", 1)).empty());
}

TEST(WaveformValues, SubstituteIsStablePerRecord)
{
    const Json a{{"audio_fingerprint", "AQAAE0mUaEkSRZEGAAAAAA"}, {"title", "One"}};
    const Json b{{"audio_fingerprint", "AQAAE0mUaEkSRZEGAAAAAA"}, {"title", "Two"}, {"energy_variation", 0}};
    const Json c{{"title", "One"}};
    const auto va = substitute_waveform(waveform_input(a, std::nullopt));
    const auto vb = substitute_waveform(waveform_input(b, std::nullopt));
    const auto vc = substitute_waveform(waveform_input(c, std::nullopt));
    ASSERT_EQ(va.size(), 220u);
    EXPECT_EQ(va, vb); // same fingerprint, energy 0 counts as the default
    EXPECT_NE(va, vc);
    for (double v : va) {
        EXPECT_GE(v, 0.02);
        EXPECT_LE(v, 1.0);
    }
    EXPECT_EQ(waveform_values(waveform_input(a, std::nullopt)), va);
}

class WaveformDecodeTest : public ::testing::Test {
protected:
    WorkingFolder folder;
};

TEST_F(WaveformDecodeTest, RealFileGivesItsEnvelopeElseTheSubstitute)
{
    const fs::path ogg = folder.root() / "tone.ogg";
    make_audio(ogg, QStringLiteral("sine=frequency=300:duration=3"), {QStringLiteral("-c:a"), QStringLiteral("libvorbis")});
    const Json record{{"title", "Tone"}, {"duration", 3}};
    const auto values = waveform_values(waveform_input(record, ogg));
    // About 12000 samples at 4 kHz in buckets of 54.
    EXPECT_GE(values.size(), 220u);
    EXPECT_LE(values.size(), 226u);
    EXPECT_NEAR(values[100], 0.125, 0.03); // lavfi's sine peaks at 1/8

    const auto substitute = substitute_waveform(waveform_input(record, std::nullopt));
    const fs::path garbage = folder.root() / "garbage.ogg";
    write_bytes(garbage, std::string(5000, '\x42'));
    EXPECT_EQ(waveform_values(waveform_input(record, garbage)), substitute);
    const fs::path empty_dir = folder.root() / "empty_bin";
    fs::create_directories(empty_dir);
    ScopedEnv path("PATH", QByteArray(empty_dir.string().c_str()));
    EXPECT_EQ(waveform_values(waveform_input(record, ogg)), substitute); // no ffmpeg
}

TEST(WaveformDrawing, ColoursLinesAndLoadingText)
{
    EXPECT_EQ(waveform_colour(0.44), QColor(0x25, 0x63, 0xeb));
    EXPECT_EQ(waveform_colour(0.45), QColor(0x16, 0xa3, 0x4a));
    EXPECT_EQ(waveform_colour(0.7499), QColor(0x16, 0xa3, 0x4a));
    EXPECT_EQ(waveform_colour(0.75), QColor(0xdc, 0x26, 0x26));

    QImage image(400, 200, QImage::Format_RGB32);
    {
        QPainter p(&image);
        render_waveform(p, 400, 200, {0.44, 0.45, 0.75, 0.0}, QStringLiteral("Loading..."));
    }
    // step 100: lines 100 pixels wide centred on x = 0, 100, 200, 300.
    EXPECT_EQ(QColor(image.pixel(10, 70)), QColor(0x25, 0x63, 0xeb));  // 0.44 * 90 = 39.6 around mid 100
    EXPECT_EQ(QColor(image.pixel(110, 70)), QColor(0x16, 0xa3, 0x4a));
    EXPECT_EQ(QColor(image.pixel(210, 40)), QColor(0xdc, 0x26, 0x26)); // 0.75 * 90 = 67.5
    EXPECT_EQ(QColor(image.pixel(210, 20)), QColor(Qt::white));
    EXPECT_EQ(QColor(image.pixel(310, 99)), QColor(0x25, 0x63, 0xeb));  // 0 still draws 2 pixels
    EXPECT_EQ(QColor(image.pixel(310, 90)), QColor(Qt::white));
    EXPECT_EQ(QColor(image.pixel(380, 100)), QColor(0x6b, 0x72, 0x80)); // the centre line
    EXPECT_EQ(QColor(image.pixel(0, 0)), QColor(0xb9, 0xc3, 0xcf));

    QImage loading(400, 200, QImage::Format_RGB32);
    {
        QPainter p(&loading);
        render_waveform(p, 400, 200, {}, QStringLiteral("Loading..."));
    }
    int dark = 0;
    for (int y = 80; y < 120; ++y)
        for (int x = 150; x < 250; ++x)
            dark += QColor(loading.pixel(x, y)).lightness() < 128;
    EXPECT_GT(dark, 20); // the text stands in the middle
    EXPECT_EQ(QColor(loading.pixel(20, 20)), QColor(Qt::white));

    // Sizes: 0 reads as 760 x 220, and never below 400 x 180.
    WaveformCanvas canvas;
    canvas.resize(0, 0);
    canvas.draw_waveform({0.5}, QStringLiteral("x"));
    EXPECT_EQ(canvas.image().size(), QSize(760, 220));
    canvas.resize(300, 100);
    canvas.draw_waveform({0.5}, QStringLiteral("x"));
    EXPECT_EQ(canvas.image().size(), QSize(400, 180));
    canvas.resize(900, 300);
    EXPECT_EQ(canvas.image().size(), QSize(400, 180)); // drawn once, not on resize
}

} // namespace
