// Audio analysis on real files made with ffmpeg at test time.
#include "analysis/features.h"
#include "analysis/fingerprint.h"
#include "analysis/shell_quote.h"
#include "analyze_track.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include "core/text.h"

#include <chromaprint.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Runs ffmpeg with the given arguments (after -y -v error); fails the test when it fails.
void ffmpeg(const QStringList& args)
{
    // The ASSERT macros leave only this helper, not the test that called it, so after a failed run
    // the test goes on and its later checks fail as well.
    QProcess p;
    QStringList all = {QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error")};
    all += args;
    p.start(QStringLiteral("ffmpeg"), all);
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// Renders a synthetic lavfi source into a file in the temporary folder and returns its path. The
// extra arguments stand between input and output, so ffmpeg takes them as options of the output;
// without a codec among them, the suffix of the name decides the format.
fs::path lavfi(const QTemporaryDir& dir, const char* name, const QString& source, const QStringList& extra = {})
{
    const QString out = dir.filePath(QString::fromUtf8(name));
    QStringList args = {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source};
    args += extra;
    args << out;
    ffmpeg(args);
    return fs::path(out.toStdString());
}

// Reads a number that has to be there. A missing key is reported as a failure but still yields
// 0.0, so the remaining checks of the test run too.
double num(const vel::Json& j, const char* key)
{
    EXPECT_TRUE(j.contains(key) && j[key].is_number()) << key << " missing in " << j.dump();
    return j.value(key, 0.0);
}

// Chromaprint's compressed form of these words.
std::string encoded(const std::vector<std::uint32_t>& words)
{
    // The library allocates the text, so it is copied into the string by its length before it is
    // given back. The last argument, 1, asks for the base64 form instead of raw bytes.
    char* text = nullptr;
    int size = 0;
    EXPECT_EQ(chromaprint_encode_fingerprint(words.data(), static_cast<int>(words.size()), CHROMAPRINT_ALGORITHM_DEFAULT, &text,
                                             &size, 1),
              1);
    std::string out(text, static_cast<std::size_t>(size));
    chromaprint_dealloc(text);
    return out;
}

// Stands in for the fingerprint of a recording. Two such lists differ in about half of their bits,
// far from any copy, and a fixed seed in the caller makes them the same on each run.
std::vector<std::uint32_t> random_words(std::mt19937& rng, std::size_t n)
{
    std::vector<std::uint32_t> w(n);
    for (auto& x : w)
        x = rng();
    return w;
}

// The same recording re-encoded: bursts of flipped bits, most words intact.
std::vector<std::uint32_t> damaged(std::vector<std::uint32_t> w, std::mt19937& rng, std::size_t every = 12)
{
    // The mask lets 16 of the 32 bits flip, about 8 of them on average. With every = 12 that
    // changes roughly 2% of all bits, with every = 4 roughly 6%. Word 0 is always among those hit.
    for (std::size_t k = 0; k < w.size(); k += every)
        w[k] ^= rng() & 0x00ff00ffu;
    return w;
}

} // namespace

// Each signal is rendered, analyzed and held against a range for its spectral centroid and
// flatness: a pure tone has its centroid at its own frequency and a flatness near 0, white noise a
// flatness near 1.
TEST(Analysis, SignalsHaveTheirCharacter)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QString source;
        double centroid_min, centroid_max, flatness_min, flatness_max;
        bool noise;
    };
    // White noise spreads evenly up to half the sample rate, so its centroid lies near 22050 / 2 =
    // 11025 Hz. Brown noise leans to the low end and must not count as broadband noise.
    const Case cases[] = {
        {"sine1000.wav", QStringLiteral("sine=frequency=1000:sample_rate=44100:duration=8"), 950, 1050, 0.0, 0.05, false},
        {"sine250.flac", QStringLiteral("sine=frequency=250:sample_rate=48000:duration=8"), 230, 270, 0.0, 0.05, false},
        {"white.wav", QStringLiteral("anoisesrc=color=white:amplitude=0.3:duration=8:sample_rate=44100"), 6000, 16000, 0.8, 1.0, true},
        {"brown.wav", QStringLiteral("anoisesrc=color=brown:amplitude=0.5:duration=8:sample_rate=44100"), 500, 6000, 0.0, 0.5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = lavfi(dir, c.name, c.source);
        const vel::Json r = gen::analyze_local_file(file);
        EXPECT_EQ(r.value("analysis_status", ""), "ok") << r.dump();
        EXPECT_NEAR(num(r, "duration"), 8.0, 0.05);
        EXPECT_GE(num(r, "spectral_centroid_hz"), c.centroid_min);
        EXPECT_LE(num(r, "spectral_centroid_hz"), c.centroid_max);
        EXPECT_GE(num(r, "spectral_flatness"), c.flatness_min);
        EXPECT_LE(num(r, "spectral_flatness"), c.flatness_max);
        // The default is the opposite of the expected value, so a missing key fails the check
        // instead of passing by chance.
        EXPECT_EQ(r.value("broadband_noise", !c.noise), c.noise);
        EXPECT_EQ(r.value("fingerprint_method", ""), "chromaprint");
        EXPECT_FALSE(r.value("audio_fingerprint", "").empty());
        // Only the presence and type of these values are checked here, which num does by itself.
        for (const char* key : {"quality_score", "rms_db", "zero_crossing_rate", "energy_variation", "repeatability_score",
                                "loudness_lufs", "bit_rate", "size_mb"})
            num(r, key);
        for (const char* key : {"quality_reason", "quality_explanation", "music_direction", "music_direction_reason",
                                "playback_fit_reason", "video_cli"})
            EXPECT_FALSE(r.value(key, "").empty()) << key;
        EXPECT_GE(num(r, "quality_score"), 0);
        EXPECT_LE(num(r, "quality_score"), 100);
    }
}

TEST(Analysis, LevelsZeroCrossingsAndBitRateOfAKnownSine)
{
    QTemporaryDir dir;
    // Amplitude 0.1 (-20 dBFS peak): RMS -23.0 dBFS, and -23.0 LUFS for one channel at 1 kHz.
    const auto file = lavfi(dir, "quiet.wav", QStringLiteral("aevalsrc=exprs=0.1*sin(2*PI*1000*t):s=44100:d=6"),
                            {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")});
    const vel::Json r = gen::analyze_local_file(file);
    EXPECT_NEAR(num(r, "rms_db"), -23.01, 0.1);
    EXPECT_NEAR(num(r, "loudness_lufs"), -23.0, 0.5);
    // A sine crosses zero twice per period: 1000 Hz gives 2000 crossings in 44100 samples, about
    // 0.045 per sample.
    EXPECT_NEAR(num(r, "zero_crossing_rate"), 2000.0 / 44100.0, 0.001);
    // The amplitude is the same from start to end, so the energy hardly varies.
    EXPECT_NEAR(num(r, "energy_variation"), 0.0, 0.02);
    EXPECT_NEAR(num(r, "bit_rate"), 705600, 8000); // 16 bit x 44.1 kHz, one channel
    // The size is in units of 1048576 bytes, rounded to two decimals: 6 s of 88200 bytes each are
    // about 529200 bytes, or 0.50.
    EXPECT_NEAR(num(r, "size_mb"), std::round(fs::file_size(file) / 1048576.0 * 100) / 100, 1e-9);
    EXPECT_EQ(r.value("audio_codec", ""), "pcm_s16le");
}

TEST(Analysis, LoopedSegmentRepeatsSeamlesslyAndOthersDoNot)
{
    QTemporaryDir dir;
    // Two seconds holding whole periods of every component, looped five times.
    const auto segment = lavfi(dir, "segment.wav",
                               QStringLiteral("aevalsrc=exprs=0.3*sin(2*PI*220*t)*(0.6+0.4*sin(2*PI*1*t))+0.2*sin(2*PI*330*t):s=44100:d=2"));
    // In 2 s the 220 Hz tone makes 440 periods, the 330 Hz tone 660 and the 1 Hz swell 2, so the
    // end of the segment meets its start without a jump. The option -stream_loop 4 adds four
    // repeats to the first pass, 10 s in all, and has to stand before the input it applies to.
    // Copying the stream keeps the samples of every pass identical.
    const QString looped = dir.filePath(QStringLiteral("looped.wav"));
    ffmpeg({QStringLiteral("-stream_loop"), QStringLiteral("4"), QStringLiteral("-i"), QString::fromStdString(segment.string()),
            QStringLiteral("-c"), QStringLiteral("copy"), looped});
    // The phase 200t + 190t² gives a frequency of 200 + 380t, a steady rise from 200 Hz to 4000 Hz
    // at 10 s, so no stretch comes back later.
    const auto chirp = lavfi(dir, "chirp.wav", QStringLiteral("aevalsrc=exprs=0.4*sin(2*PI*(200*t+190*t*t)):s=44100:d=10"));
    // This has the same chord as the loop, so only the fades at both ends can lower its score.
    const auto faded = lavfi(dir, "faded.wav",
                             QStringLiteral("aevalsrc=exprs=0.3*sin(2*PI*220*t)*(0.6+0.4*sin(2*PI*1*t))+0.2*sin(2*PI*330*t):s=44100:d=10"),
                             {QStringLiteral("-af"), QStringLiteral("afade=t=in:d=2,afade=t=out:st=7:d=3")});
    // The same chord with a cut in mid-period at the end: a click at the junction.
    const auto clicked = lavfi(dir, "clicked.wav",
                               QStringLiteral("aevalsrc=exprs=0.3*sin(2*PI*220*t)*(0.6+0.4*sin(2*PI*1*t))+0.2*sin(2*PI*330*t):s=44100:d=10.0011"));

    const vel::Json l = gen::analyze_local_file(fs::path(looped.toStdString()), {{"title", "Loop test"}});
    const vel::Json c = gen::analyze_local_file(chirp);
    const vel::Json f = gen::analyze_local_file(faded);
    const vel::Json k = gen::analyze_local_file(clicked);
    EXPECT_NEAR(num(l, "duration"), 10.0, 0.05);
    EXPECT_GE(num(l, "repeatability_score"), 85) << l.dump();
    EXPECT_LE(num(c, "repeatability_score"), 40) << c.dump();
    EXPECT_LE(num(f, "repeatability_score"), 40) << f.dump();
    // The extra 1.1 ms is about a quarter of a 220 Hz period, so the file stops at a level of
    // about 0.33 and would jump to 0 at the restart. The chord itself still repeats, hence the
    // check only asks for a score more than 5 points below the clean loop.
    EXPECT_LT(num(k, "repeatability_score"), num(l, "repeatability_score") - 5) << k.dump();
    EXPECT_TRUE(l.value("technical_loop_candidate", false));
    EXPECT_TRUE(l.value("explicit_loop", false)); // the title says so
    EXPECT_FALSE(c.value("technical_loop_candidate", true));
    EXPECT_FALSE(c.value("explicit_loop", true));
}

TEST(Analysis, CopiesShareAFingerprintGroupAndOtherFilesDoNot)
{
    QTemporaryDir dir;
    // The commas inside mod() are escaped because a bare comma separates filters in ffmpeg's
    // syntax. The first voice changes its note three times a second: at t = 0.4 the step is 1, 1 *
    // 5 mod 7 = 5, and the note is 220 + 55 * 5 = 495 Hz.
    const QString melody = QStringLiteral(
        "aevalsrc=exprs=0.3*sin(2*PI*t*(220+55*mod(floor(t*3)*5\\,7)))+0.1*sin(2*PI*t*(330+55*mod(floor(t*2)*3\\,5))):s=44100:d=20");
    const auto a = lavfi(dir, "a.wav", melody);
    const fs::path a_copy = fs::path(dir.path().toStdString()) / "a copy.wav";
    fs::copy_file(a, a_copy);
    const auto a_mp3 = lavfi(dir, "a.mp3", melody, {QStringLiteral("-b:a"), QStringLiteral("128k")});
    const auto b = lavfi(dir, "b.wav",
                         QStringLiteral("aevalsrc=exprs=0.3*sin(2*PI*t*(440+40*mod(floor(t*4)*3\\,11))):s=44100:d=20"));

    vel::Json records = vel::Json::array();
    for (const auto& p : {a, a_copy, a_mp3, b}) {
        vel::Json r = gen::analyze_local_file(p);
        ASSERT_FALSE(r.value("audio_fingerprint", "").empty()) << p;
        r["title"] = p.filename().string();
        records.push_back(r);
    }
    // A record without a fingerprint belongs to no group, so the one it carries has to be taken
    // away.
    records.push_back({{"title", "no fingerprint"}, {"fingerprint_group", "stale"}});
    gen::assign_fingerprint_groups(records);

    // A record without a group reads as empty text. Two such records would compare equal, which is
    // why the first one is checked for being non-empty before the comparisons.
    const auto group = [&](int i) { return records[i].value("fingerprint_group", ""); };
    EXPECT_FALSE(group(0).empty());
    EXPECT_EQ(group(0), group(1));
    EXPECT_EQ(group(0), group(2)) << "re-encoded copy: similarity "
                                  << gen::fingerprint_similarity(gen::decode_fingerprint(records[0]["audio_fingerprint"]),
                                                                 gen::decode_fingerprint(records[2]["audio_fingerprint"]));
    EXPECT_FALSE(group(3).empty());
    EXPECT_NE(group(0), group(3));
    EXPECT_FALSE(records[4].contains("fingerprint_group"));

    const auto fa = gen::decode_fingerprint(records[0]["audio_fingerprint"]);
    const auto fb = gen::decode_fingerprint(records[3]["audio_fingerprint"]);
    EXPECT_DOUBLE_EQ(gen::fingerprint_similarity(fa, fa), 1.0);
    EXPECT_LT(gen::fingerprint_similarity(fa, fb), 0.9);
}

TEST(Analysis, FingerprintGroupsStayAndNewTracksJoinThem)
{
    std::mt19937 rng(7);
    // The three lists are unrelated and of different lengths; all damaged copies below derive from
    // them.
    const auto a = random_words(rng, 700), b = random_words(rng, 650), c = random_words(rng, 800);
    const std::string fa = encoded(a), fc = encoded(c);
    // The checks below address these records by position. The order also matters for C: none of
    // its three records has a group yet, and the first one gives the new group its name.
    vel::Json records = vel::Json::array({
        {{"title", "A"}, {"audio_fingerprint", fa}, {"fingerprint_group", "fp-kept-a"}},
        {{"title", "B"}, {"audio_fingerprint", encoded(b)}, {"fingerprint_group", "fp-kept-b"}},
        // Grouped apart before, though a (poorer) copy of A: stored groups never merge.
        {{"title", "A copy with its own group"}, {"audio_fingerprint", encoded(damaged(a, rng, 4))}, {"fingerprint_group", "fp-own"}},
        {{"title", "A re-encoded"}, {"audio_fingerprint", encoded(damaged(a, rng))}},
        {{"title", "C"}, {"audio_fingerprint", fc}},
        {{"title", "C copy"}, {"audio_fingerprint", encoded(damaged(c, rng))}},
        {{"title", "C exact copy"}, {"audio_fingerprint", fc}},
        {{"title", "invalid, grouped"}, {"audio_fingerprint", fa.substr(0, fa.size() / 2)}, {"fingerprint_group", "fp-stale"}},
        {{"title", "invalid"}, {"audio_fingerprint", "not a fingerprint"}},
        {{"title", "none"}, {"fingerprint_group", "fp-stale"}},
    });
    // The two counted are the fingerprint cut in half and the plain text, at 7 and 8. The record
    // at 9 has no fingerprint at all and is not counted, yet loses its stale group like the
    // others.
    EXPECT_EQ(gen::assign_fingerprint_groups(records), 2u) << "two unusable fingerprints";
    const auto group = [&](int i) { return records[i].value("fingerprint_group", ""); };
    EXPECT_EQ(group(0), "fp-kept-a");
    EXPECT_EQ(group(1), "fp-kept-b");
    EXPECT_EQ(group(2), "fp-own");
    EXPECT_EQ(group(3), "fp-kept-a") << "joins the group of the recording it copies";
    // The name is "fp-" and the first 10 hex digits of the SHA-1 of the encoded text, so it
    // depends on the fingerprint alone and not on the position in the list.
    EXPECT_EQ(group(4), "fp-" + vel::sha1_hex(fc).substr(0, 10)) << "a new group is named after its first fingerprint";
    EXPECT_EQ(group(5), group(4));
    EXPECT_EQ(group(6), group(4));
    for (int i : {7, 8, 9})
        EXPECT_FALSE(records[i].contains("fingerprint_group")) << records[i].dump();

    // Nothing moves when it runs again, nor when the list grows.
    const vel::Json first = records;
    // This time C's records come in with the group they got above, which has to be kept just like
    // the groups stored from the start.
    gen::assign_fingerprint_groups(records);
    EXPECT_EQ(records, first);
    records.push_back({{"title", "B re-encoded"}, {"audio_fingerprint", encoded(damaged(b, rng))}});
    gen::assign_fingerprint_groups(records);
    EXPECT_EQ(group(10), "fp-kept-b");
    // With the added record gone again, the first ten have to equal the earlier copy: a newcomer
    // takes a group without changing the records before it.
    records.erase(records.size() - 1);
    EXPECT_EQ(records, first);
}

TEST(Analysis, StoredFingerprintsDecodeAsChromaprintDoesAndGarbageIsRefused)
{
    // Every cut and many changed characters of a real fingerprint: what our
    // decoder accepts, Chromaprint decodes to the same words. Refused text is
    // never handed to the library here: it prints an error line for each,
    // and bits beyond a word's 32 corrupt its memory.
    std::mt19937 rng(11);
    const auto original = random_words(rng, 300);
    const std::string real = encoded(original);
    EXPECT_EQ(gen::decode_fingerprint(real), original);
    std::vector<std::string> variants;
    // Every shorter prefix is tried, from the empty text up to all but the last character.
    for (std::size_t n = 0; n < real.size(); ++n)
        variants.push_back(real.substr(0, n));
    // Every third position gets each of three characters from the fingerprint alphabet. Where the
    // character was already there, the variant is the unchanged text, which has to be accepted.
    for (std::size_t i = 0; i < real.size(); i += 3)
        for (const char c : {'A', '_', '9'}) {
            std::string t = real;
            t[i] = c;
            variants.push_back(t);
        }
    int accepted = 0, refused = 0;
    for (const auto& t : variants) {
        const auto ours = gen::decode_fingerprint(t);
        // An empty result is how the decoder refuses a text, and the separate form check has to
        // agree with it on each variant.
        EXPECT_EQ(gen::well_formed_fingerprint(t), !ours.empty()) << t;
        if (ours.empty()) {
            ++refused;
            continue;
        }
        ++accepted;
        std::uint32_t* words = nullptr;
        int size = 0, algorithm = 0;
        ASSERT_EQ(chromaprint_decode_fingerprint(t.data(), static_cast<int>(t.size()), &words, &size, &algorithm, 1), 1) << t;
        EXPECT_EQ(ours, std::vector<std::uint32_t>(words, words + size)) << t;
        chromaprint_dealloc(words);
    }
    // These bounds keep the loop from passing without comparing anything. The cuts alone make
    // real.size() variants, so a higher count of refusals means that some changed texts were
    // refused too.
    EXPECT_GT(accepted, 20);
    EXPECT_GT(refused, static_cast<int>(real.size()));
    // Too short, a header without words, the packed bits cut off, characters
    // outside the alphabet.
    for (const std::string& t : std::vector<std::string>{"", "AQAA", "AQAAAA", "AQABLA", real.substr(0, real.size() - 8), real + "!",
                                                         " " + real, "not a fingerprint"})
        EXPECT_TRUE(gen::decode_fingerprint(t).empty()) << t;
}

TEST(Analysis, FingerprintSimilarityFindsShiftedOverlap)
{
    // The product is cut to its low 32 bits. As the multiplier is odd, no two words are equal, so
    // only the right shift lines the lists up: words 0, 1 and 2 are 0, 2654435761 and 1013904226.
    std::vector<std::uint32_t> a(200);
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = static_cast<std::uint32_t>(i * 2654435761u);
    std::vector<std::uint32_t> shifted(a.begin() + 30, a.end()); // the same audio starting later
    // The 170 shared words match only at an offset of 30. A score of exactly 1.0 means the offset
    // is found and the 30 words without a partner do not count against it.
    EXPECT_DOUBLE_EQ(gen::fingerprint_similarity(a, shifted), 1.0);
    std::vector<std::uint32_t> flipped = a;
    for (auto& w : flipped)
        w ^= 0x0000000Fu; // 4 of 32 bits differ everywhere
    EXPECT_NEAR(gen::fingerprint_similarity(a, flipped), 1.0 - 4.0 / 32.0, 1e-12);
    // An empty fingerprint resembles nothing, so the result is 0.0.
    EXPECT_EQ(gen::fingerprint_similarity(a, {}), 0.0);
}

TEST(Analysis, UnreadableInputFailsCleanly)
{
    QTemporaryDir dir;
    const fs::path text = fs::path(dir.path().toStdString()) / "not audio.mp3";
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the analysis opens the file.
    std::ofstream(text) << "this is not audio";
    const vel::Json bad = gen::analyze_local_file(text);
    EXPECT_EQ(bad.value("analysis_status", ""), "failed");
    EXPECT_FALSE(bad.value("analysis_error", "").empty());
    // A failed analysis still has to say that the track does not fit; the default of true makes a
    // missing key fail. The size comes along too, as the file exists even if it holds no audio.
    EXPECT_FALSE(bad.value("playback_fit", true));
    EXPECT_TRUE(bad.contains("size_mb"));

    const vel::Json missing = gen::analyze_local_file(fs::path(dir.path().toStdString()) / "missing.wav");
    EXPECT_EQ(missing.value("analysis_status", ""), "failed");

    // A name that looks like an option or a protocol is still just a file.
    const auto tricky = lavfi(dir, "-i concat:x.wav", QStringLiteral("sine=frequency=500:duration=3"));
    const vel::Json ok = gen::analyze_local_file(tricky);
    EXPECT_NE(ok.value("analysis_status", ""), "failed") << ok.dump();
}

TEST(Analysis, ShortAndSilentTracksAreNotPlaybackFit)
{
    QTemporaryDir dir;
    // The silent source never ends by itself; -t 12 on the output side stops it after 12 s.
    const auto silent = lavfi(dir, "silent.wav", QStringLiteral("anullsrc=r=44100:cl=mono"), {QStringLiteral("-t"), QStringLiteral("12")});
    const auto short_tone = lavfi(dir, "short.wav", QStringLiteral("sine=frequency=440:duration=4"));
    const vel::Json s = gen::analyze_local_file(silent);
    gen::AnalysisOptions strict;
    // The tone lasts 4 s, so a minimum of 10 s makes its length the reason for the refusal.
    strict.min_duration = 10;
    const vel::Json t = gen::analyze_local_file(short_tone, {}, strict);
    EXPECT_FALSE(s.value("playback_fit", true)) << s.dump();
    // Silence has no finite loudness and JSON has no infinity, so the key is there with null as
    // its value.
    EXPECT_TRUE(s["loudness_lufs"].is_null());
    EXPECT_FALSE(t.value("playback_fit", true));
    EXPECT_FALSE(t.value("long_enough", true));
    EXPECT_NE(t.value("playback_fit_reason", "").find("too short"), std::string::npos);
    EXPECT_FALSE(t.value("technical_loop_candidate", true));
}

TEST(Analysis, VideoCommandQuotesThePath)
{
    // Inside single quotes the shell leaves double quotes and $( ) as they are. Only the single
    // quote needs care: it becomes '\'' which closes the quoted part, adds an escaped quote and
    // opens the next part.
    const std::string line = gen::video_command_line("assets/music_cache/tracks/it's a \"song\" $(rm -rf).mp3");
    EXPECT_NE(line.find("'assets/music_cache/tracks/it'\\''s a \"song\" $(rm -rf).mp3'"), std::string::npos) << line;
    EXPECT_EQ(gen::shell_quote("plain/path.mp3"), "plain/path.mp3");
    // Without the pair of quotes an empty argument would vanish from the command line and the ones
    // after it would move up.
    EXPECT_EQ(gen::shell_quote(""), "''");
}
