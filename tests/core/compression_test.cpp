// The compression rules without an encoder: profiles and codec choice,
// attempt memory, candidates, names, the fields an attempt writes, the
// remaining-time and preview texts, and the pieces the encoder's command
// line and the result check are made of.

#include "compression_fixture.h"

#include "core/compression_run.h"

#include <QByteArray>


namespace vel::test {
namespace {

// Each test runs on its own fixture object, so it starts with a new temporary folder and no tracks
// of another test. Most rules are checked against real files on disk, because name choice, attempt
// memory and candidate order depend on what exists there and how large it is.
class CompressionRules : public ::testing::Test {
protected:
    void SetUp() override { root = make_working_folder(dir / "root"); }
    // Writes a real file into the tracks folder and returns its path. A second call with the same
    // name replaces the content. The default content is ten bytes, so tests that need large sizes
    // pass them as numbers instead.
    fs::path track(const std::string& name, std::string_view bytes = "0123456789")
    {
        const fs::path path = paths().tracks_dir / path_from_utf8(name);
        write_text_file(path, bytes);
        return path;
    }
    TempDir dir;
    fs::path root;
};

TEST_F(CompressionRules, ProfilesFallBackToBalanced)
{
    EXPECT_STREQ(compression_profile("strong").bitrate, "128k");
    EXPECT_STREQ(compression_profile("maximum").bitrate, "96k");
    // "Balanced" ends at the balanced profile whether or not case is ignored, so this list does
    // not settle how keys are compared; it fixes that the key handed back is the lower-case one.
    for (const char* unknown : {"", "Balanced", "extreme"}) {
        EXPECT_STREQ(compression_profile(unknown).key, "balanced") << unknown;
        EXPECT_EQ(normalize_compression_profile_key(unknown), "balanced");
    }
    EXPECT_EQ(compression_profile_label("nonsense", "de"), "Empfohlen: Opus 192k, sehr gute Qualität, gute Ersparnis");
    EXPECT_EQ(compression_profile_label("maximum", "en"), "Maximum: Opus 96k, much smaller, audible quality loss possible");
}

TEST_F(CompressionRules, CodecFollowsSourceAndProfile)
{
    struct Case {
        const char* file;
        const char* profile;
        const char* extension;
        const char* method;
    };
    // Two things decide: a lossless source under balanced stays lossless as FLAC, and every other
    // pairing here becomes Opus at the profile's bit rate. The capital suffixes show that case is
    // ignored, and the last row that an unknown profile is treated as balanced before the codec is
    // chosen.
    const Case cases[] = {
        {"a.wav", "balanced", ".flac", "flac-lossless"},  {"a.AIFF", "balanced", ".flac", "flac-lossless"},
        {"a.aif", "balanced", ".flac", "flac-lossless"},  {"a.flac", "balanced", ".flac", "flac-lossless"},
        {"a.wav", "strong", ".opus", "opus-128k"},        {"a.flac", "maximum", ".opus", "opus-96k"},
        {"a.mp3", "balanced", ".opus", "opus-192k"},      {"a.opus", "balanced", ".opus", "opus-192k"},
        {"a.M4A", "strong", ".opus", "opus-128k"},        {"a.wav", "unknown", ".flac", "flac-lossless"},
    };
    for (const Case& c : cases) {
        const CompressionTarget target = compression_target_for(c.file, c.profile);
        EXPECT_EQ(target.extension, c.extension) << c.file << " " << c.profile;
        EXPECT_EQ(target.method, c.method) << c.file << " " << c.profile;
    }
    for (const char* ok : {"x.aac", "x.m4a", "x.mp3", "x.oga", "x.ogg", "x.opus", "x.wma", "x.WAV", "x.aif", "x.flac"})
        EXPECT_TRUE(is_compression_source(ok)) << ok;
    // Only the last suffix counts, so "x.wav.bak" is a .bak file. ".flac" is a bare name with a
    // leading dot, which std::filesystem regards as having no extension.
    for (const char* no : {"x.mp4", "x.txt", "x", "x.wav.bak", ".flac"})
        EXPECT_FALSE(is_compression_source(no)) << no;
    // The ten suffixes accepted above and .aiff from the table come to eleven. Adding a format to
    // the scan means changing this count too.
    EXPECT_EQ(music_scan_extensions().size(), 11u);
}

TEST_F(CompressionRules, RemainingTimeHasNoHourUnit)
{
    // Fractions are cut off, not rounded: 59.99 stays "59s" and does not jump to a minute. From 60
    // on, the seconds take two digits, as in 187 = 3 * 60 + 7, "3m 07s". Minutes run past 59, so
    // 7500 gives 125. A negative estimate reads like a missing one.
    const std::pair<std::optional<double>, const char*> cases[] = {
        {std::nullopt, "calculating"}, {-1.0, "calculating"}, {0.0, "0s"},        {42.9, "42s"},
        {59.99, "59s"},                {60.0, "1m 00s"},      {187.0, "3m 07s"},  {7500.0, "125m 00s"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(format_eta(seconds, "en"), text);
    EXPECT_EQ(format_eta(std::nullopt, "de"), "wird berechnet");
}

TEST_F(CompressionRules, NamesTakeTheFirstFreeNumber)
{
    const fs::path source = track("song.mp3");
    const fs::path folder = source.parent_path();
    CompressionNames names = compression_output_names(folder, source, ".opus");
    EXPECT_EQ(names.target.filename(), "song_vel.opus");
    // The ".part" goes before the extension, not after it, because the encoder gets no -f for its
    // output and takes the container format from the file name.
    EXPECT_EQ(names.temp.filename(), "song_vel.part.opus");
    // Creating the file is what occupies the name. The first result carries no number and the
    // count goes on with 2.
    track("song_vel.opus");
    EXPECT_EQ(compression_output_names(folder, source, ".opus").target.filename(), "song_vel2.opus");
    track("song_vel2.opus");
    names = compression_output_names(folder, source, ".opus");
    EXPECT_EQ(names.target.filename(), "song_vel3.opus");
    // The temporary name carries the same number as the target, so the two have to be taken from
    // one call.
    EXPECT_EQ(names.temp.filename(), "song_vel3.part.opus");
    // A name handed to another track of the same run counts as taken.
    EXPECT_EQ(compression_output_names(folder, source, ".opus", {names.target}).target.filename(), "song_vel4.opus");
    // Whole file names are compared: the existing .opus results do not push the .flac name to a
    // higher number.
    EXPECT_EQ(compression_output_names(folder, source, ".flac").target.filename(), "song_vel.flac");
}

TEST_F(CompressionRules, AttemptsAreRememberedUntilTheFileChanges)
{
    const fs::path file = track("a.mp3", "first");
    Json record = track_record("t1", "A", file, 10);
    EXPECT_FALSE(compression_attempted(record));
    const std::string signature = compression_signature(record);
    // The signature starts with the canonical path and the size in bytes, here 5 for "first".
    EXPECT_TRUE(starts_with(signature, path_to_utf8(fs::canonical(file)) + "|5|")) << signature;

    record["compression"] = {{"status", "failed"}, {"source_signature", signature}};
    EXPECT_TRUE(compression_attempted(record));
    // An attempt that saved nothing is remembered like a failed one, as long as the stored
    // signature still matches the file.
    record["compression"]["status"] = "skipped_no_saving";
    EXPECT_TRUE(compression_attempted(record));
    // The same name with other bytes is another file.
    write_text_file(file, "second!");
    EXPECT_FALSE(compression_attempted(record));
    // A compressed record stays done whatever its file does.
    record["compression"]["status"] = "compressed";
    EXPECT_TRUE(compression_attempted(record));

    // A file that is gone has no canonical path or size, so its signature is the plain path with a
    // fixed word in place of the numbers.
    Json missing = track_record("t2", "B", paths().tracks_dir / "gone.mp3", 10);
    EXPECT_EQ(compression_signature(missing), path_to_utf8(paths().tracks_dir / "gone.mp3") + "|missing");
}

TEST_F(CompressionRules, CandidatesAreTheLargestExistingQualifyingFiles)
{
    // The expected order follows from the sizes: 300, 200, 200, 100. The .mp4 is the largest file
    // but no compression source, and "gone" has no file. The two files of 200 bytes come out in
    // the order they went in.
    const std::vector<Json> records = {
        track_record("small", "Small", track("small.mp3", std::string(100, 'x')), 1),
        track_record("big", "Big", track("big.wav", std::string(300, 'x')), 1),
        track_record("gone", "Gone", paths().tracks_dir / "gone.mp3", 1),
        track_record("video", "Video", track("clip.mp4", std::string(900, 'x')), 1),
        track_record("mid1", "Mid 1", track("mid1.ogg", std::string(200, 'x')), 1),
        track_record("mid2", "Mid 2", track("mid2.flac", std::string(200, 'x')), 1),
    };
    // Reduces a list to its ids in sequence, so one comparison checks both the selection and the
    // order.
    auto ids = [](const std::vector<Json>& list) {
        std::vector<std::string> out;
        for (const Json& r : list) out.push_back(string_field(r, "track_id"));
        return out;
    };
    EXPECT_EQ(ids(compression_candidates(records)), (std::vector<std::string>{"big", "mid1", "mid2", "small"}));

    // Indexes 1, 4 and 5 are big, mid1 and mid2. The first two drop out, as compressed and as
    // failed with the current signature; mid2 stays because its stored signature belongs to
    // another file state.
    std::vector<Json> attempted = records;
    attempted[1]["compression"] = {{"status", "compressed"}};
    attempted[4]["compression"] = {{"status", "failed"}, {"source_signature", compression_signature(records[4])}};
    attempted[5]["compression"] = {{"status", "failed"}, {"source_signature", "elsewhere|1|2"}};
    EXPECT_EQ(ids(compression_candidates(attempted)), (std::vector<std::string>{"mid2", "small"}));
    // The flag sets the attempt memory aside, even for a compressed record. The missing file and
    // the video remain excluded.
    EXPECT_EQ(ids(compression_candidates(attempted, true)), (std::vector<std::string>{"big", "mid1", "mid2", "small"}));
}

TEST_F(CompressionRules, KeptResultWritesTheRecordModelInOrder)
{
    const fs::path source = track("song.mp3");
    Json record = track_record("t1", "Song", source, 240);
    CompressionOutcomeInfo info;
    info.method = "opus-192k";
    info.signature = "sig";
    info.attempted_at = "2026-01-02 03:04:05";
    info.source = source;
    info.result = paths().tracks_dir / "song_vel.opus";
    // The sizes are handed in and have nothing to do with the ten bytes on disk; the result file
    // is not even created. The fields are therefore computed from this struct and the record
    // alone.
    info.source_bytes = 40000000;
    info.result_bytes = 5760000;
    const Json fields = compressed_fields(info, record);
    std::vector<std::string> keys;
    for (const auto& [key, value] : fields.items()) keys.push_back(key);
    // The order is not alphabetical, so this holds only while Json keeps keys in the order they
    // were inserted.
    EXPECT_EQ(keys, (std::vector<std::string>{"compression", "local_path", "size_mb", "bit_rate", "compression_status",
                                              "compression_method", "compression_original_path",
                                              "compression_original_bytes", "compression_compressed_bytes",
                                              "compression_ratio"}));
    std::vector<std::string> inner;
    for (const auto& [key, value] : fields["compression"].items()) inner.push_back(key);
    EXPECT_EQ(inner, (std::vector<std::string>{"status", "method", "source_signature", "attempted_at", "original_path",
                                               "compressed_path", "original_bytes", "compressed_bytes", "ratio"}));
    // Paths inside the working folder are stored relative to it, with forward slashes.
    EXPECT_EQ(fields["local_path"], "assets/music_cache/tracks/song_vel.opus");
    EXPECT_EQ(fields["compression"]["original_path"], "assets/music_cache/tracks/song.mp3");
    // 5760000 / 1048576 = 5.493, rounded to two places, so a megabyte here is 1024 * 1024 bytes.
    // The bit rate is 5760000 * 8 / 240 s = 192000, and the ratio is result over source, 5760000 /
    // 40000000 = 0.144.
    EXPECT_EQ(fields["size_mb"], 5.49);
    EXPECT_EQ(fields["bit_rate"], 192000);
    EXPECT_EQ(fields["compression_ratio"], 0.144);
    EXPECT_EQ(fields["compression_original_bytes"], 40000000);

    // Without a duration the bit rate is left as it was.
    record.erase("duration");
    EXPECT_FALSE(compressed_fields(info, record).contains("bit_rate"));

    // The text has 1002 characters but 1004 bytes, as each umlaut takes two. The limit of 800
    // counts characters and keeps the end: 798 times "a" and both umlauts. Cutting by bytes could
    // split a character.
    info.error = std::string(1000, 'a') + "ÄÖ";
    const Json failed = failure_fields(info);
    EXPECT_EQ(utf8_length(failed["compression"]["error"].get<std::string>()), 800u);
    EXPECT_TRUE(ends_with(failed["compression"]["error"].get<std::string>(), "aÄÖ"));
    EXPECT_EQ(failed["compression_status"], "failed");
    // Just "compression" and "compression_status" are written, so the record goes on pointing at
    // its source file.
    EXPECT_EQ(failed.size(), 2u);

    // The info still holds a result path, but a discarded result must not be recorded as a file;
    // only its size is kept, under a name of its own.
    const Json skipped = no_saving_fields(info);
    EXPECT_EQ(skipped["compression"]["candidate_bytes"], 5760000);
    EXPECT_FALSE(skipped["compression"].contains("compressed_path"));
}

TEST_F(CompressionRules, PathFieldsAndTheVideoLineFollowTheFile)
{
    const fs::path source = track("My Song.wav");
    Json record = track_record("t1", "Song", source, 3);
    record["path"] = "assets/music_cache/tracks/My Song.wav";
    // Same file name in another folder: a comparison by name alone would wrongly rename this one.
    record["preview_path"] = "assets/music_cache/previews/My Song.wav";
    record["original_source_path"] = "/music/My Song.wav";
    record["video_cli"] = "ffmpeg -f lavfi -i color=c=black:s=1280x720:r=25 -i 'assets/music_cache/tracks/My Song.wav' "
                          "-shortest -c:v libx264 -tune stillimage -pix_fmt yuv420p -c:a aac -b:a 192k 'My Song_video.mp4'";
    // Collects only the fields that change, so an absent key means the record's value stays.
    Json fields = Json::object();
    add_renamed_path_fields(record, source, paths().tracks_dir / "My Song_vel.flac", fields);
    EXPECT_EQ(fields["path"], "assets/music_cache/tracks/My Song_vel.flac");
    EXPECT_FALSE(fields.contains("preview_path"));
    EXPECT_FALSE(fields.contains("original_source_path"));
    // Two places in the line change: the input path, and the output name, which is built from the
    // new stem plus "_video.mp4". The quotes are needed because of the spaces.
    EXPECT_EQ(fields["video_cli"],
              "ffmpeg -f lavfi -i color=c=black:s=1280x720:r=25 -i 'assets/music_cache/tracks/My Song_vel.flac' "
              "-shortest -c:v libx264 -tune stillimage -pix_fmt yuv420p -c:a aac -b:a 192k 'My Song_vel_video.mp4'");
    // A single quote cannot be escaped inside single quotes in a shell, so the word is closed, an
    // escaped quote is added, and the word is opened again.
    EXPECT_EQ(shell_word("it's"), "'it'\\''s'");
}

TEST_F(CompressionRules, PreviewTexts)
{
    const fs::path mp3 = track("long.mp3");
    const Json record = track_record("t1", "Long", mp3, 240);
    CompressionPreview p = compression_preview_for_record(record, "balanced", "de", 40000000);
    EXPECT_EQ(p.codec, "Opus 192k");
    // The estimate is bit rate times duration: 192000 * 240 / 8 = 5760000 bytes, 14.4% of the
    // 40000000 passed in, which leaves 85.6%, rounded to 86%.
    EXPECT_EQ(p.saving, "86%");
    EXPECT_EQ(p.risk, "gering");
    EXPECT_EQ(compression_preview_for_record(record, "maximum", "de", 40000000).risk, "mittel");
    EXPECT_EQ(compression_preview_for_record(record, "maximum", "en", 40000000).risk, "medium");
    // Larger than the file would be: no negative saving.
    EXPECT_EQ(compression_preview_for_record(record, "balanced", "en", 1000).saving, "0%");
    Json unknown = record;
    unknown.erase("duration");
    // Without a duration no size can be estimated, so a fixed figure is shown whatever the file
    // size.
    EXPECT_EQ(compression_preview_for_record(unknown, "balanced", "en", 1000).saving, "45%");

    const Json wav = track_record("t2", "Wav", track("a.wav"), 10);
    p = compression_preview_for_record(wav, "balanced", "en", 1000);
    EXPECT_EQ(p.codec, "FLAC");
    // FLAC has no set bit rate to calculate with, so the text is a range.
    EXPECT_EQ(p.saving, "0-15%");
    EXPECT_EQ(p.risk, "very low");
    EXPECT_EQ(compression_preview_for_record(wav, "strong", "en", 1000).codec, "Opus 128k");
}

// A PCM WAV of `samples` 16-bit mono samples whose data chunk claims
// `claimed` bytes, followed by `trailer`.
std::string wav_bytes(std::uint32_t samples, std::uint32_t claimed, const std::string& trailer = {})
{
    // Writes the low `n` bytes of a number, lowest first, as RIFF requires: 8000 is 0x1F40 and
    // becomes 40 1F 00 00.
    auto le = [](std::uint32_t v, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
        return out;
    };
    std::string data(samples * 2, '\x5a');
    // The 16 bytes of the format chunk: PCM, one channel, 8000 samples and 16000 bytes per second,
    // 2 bytes per sample frame, 16 bits.
    std::string fmt = le(1, 2) + le(1, 2) + le(8000, 4) + le(16000, 4) + le(2, 2) + le(16, 2);
    std::string body = "WAVEfmt " + le(16, 4) + fmt + "data" + le(claimed, 4) + data + trailer;
    // The outer RIFF length is taken from the real body, so a wrong claim sits in the data chunk
    // alone.
    return "RIFF" + le(static_cast<std::uint32_t>(body.size()), 4) + body;
}

TEST_F(CompressionRules, PcmPayloadBelievesOnlyAnHonestHeader)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::uint64_t> payload;
    };
    auto le4 = [](std::uint32_t v) {
        std::string out;
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
        return out;
    };
    // The expected value is the audio really present. 8000 samples are 16000 bytes, whether the
    // header claims half of that or the 0xFFFFFFFF of a stream of unknown length; a file cut to
    // 4000 samples yields 8000. A proper chunk after the data, 12 bytes here, is not counted as
    // audio. The last case has a .wav name, so the content decides.
    const Case cases[] = {
        {"honest", wav_bytes(8000, 16000), 16000},
        {"half claimed", wav_bytes(8000, 8000), 16000},
        {"streamed", wav_bytes(8000, 0xFFFFFFFFu), 16000},
        {"truncated file", wav_bytes(4000, 16000), 8000},
        {"tags after the data", wav_bytes(8000, 16000, "LIST" + le4(4) + "INFO"), 16000},
        {"not a wav", std::string("ID3 and then some bytes of an mp3 file"), std::nullopt},
    };
    for (const Case& c : cases) {
        const fs::path file = track(std::string(c.what) + ".wav", c.bytes);
        EXPECT_EQ(pcm_payload_bytes(file), c.payload) << c.what;
    }
}

TEST_F(CompressionRules, EncoderCommandKeepsTagsAndCoverArt)
{
    AudioProbe probe;
    probe.cover_stream = 1;
    probe.cover_codec = "png";
    probe.cover_width = 64;
    probe.cover_height = 32;
    const CompressionTarget flac = compression_target_for("a.wav", "balanced");
    EncodeCommand command = encode_command(flac, "a.wav", "a_vel.part.flac", probe);
    // A reference to the member, not a copy: when `command` is assigned again for Opus below, `a`
    // and `has` look at the new arguments.
    const auto& a = command.arguments;
    // Looks for the words as one unbroken run, since an ffmpeg option only means something
    // together with the value right after it.
    auto has = [&](const std::vector<std::string>& part) {
        return std::search(a.begin(), a.end(), part.begin(), part.end()) != a.end();
    };
    EXPECT_TRUE(has({"-map", "0:a:0"}));
    EXPECT_TRUE(has({"-map", "0:1", "-c:v", "copy"}));
    EXPECT_TRUE(has({"-c:a", "flac", "-compression_level", "12", "a_vel.part.flac"}));
    EXPECT_EQ(std::find(a.begin(), a.end(), "-vn"), a.end());
    EXPECT_EQ(std::find(a.begin(), a.end(), "-f"), a.end()); // the extension names the format
    EXPECT_TRUE(command.input.empty());

    const CompressionTarget opus = compression_target_for("a.mp3", "strong");
    // The cover goes in as eight bytes of text through standard input, which ffmpeg reads as
    // pipe:0.
    command = encode_command(opus, "a.mp3", "a_vel.part.opus", probe, "PNGDATA!");
    EXPECT_TRUE(has({"-f", "ffmetadata", "-i", "pipe:0"}));
    EXPECT_TRUE(has({"-map_metadata", "0", "-map_metadata", "1"}));
    EXPECT_TRUE(has({"-c:a", "libopus", "-b:a", "128k", "-vbr", "on", "-application", "audio", "a_vel.part.opus"}));
    EXPECT_FALSE(has({"-map", "0:1"})); // Ogg carries no picture stream
    // This must stop the test on failure, because the search for the value below relies on the key
    // being there.
    ASSERT_TRUE(starts_with(command.input, ";FFMETADATA1\nMETADATA_BLOCK_PICTURE="));

    // The block: type 3, mime, no description, 64 x 32, depth 24, the bytes.
    const std::string block = picture_block_base64("PNGDATA", "image/png", 64, 32);
    const QByteArray raw = QByteArray::fromBase64(QByteArray::fromStdString(block));
    // The length is given because the text contains zero bytes, at which a plain C string would
    // end. It adds up as 4 + 4 + 9 + 4 + 4 + 4 + 4 + 4 + 4 + 7 = 48.
    const std::string expected = std::string("\0\0\0\3\0\0\0\x9image/png\0\0\0\0\0\0\0\x40\0\0\0\x20\0\0\0\x18\0\0\0\0\0\0\0\7"
                                             "PNGDATA",
                                             48);
    EXPECT_EQ(raw.toStdString(), expected);
    // Padding "=" of the base64 text (49 bytes here) is escaped for ffmetadata.
    EXPECT_TRUE(ends_with(command.input, "\\=\\=\n"));
    // Skips the eight characters of "PICTURE=", since the "=" between key and value has to stay
    // unescaped.
    const std::size_t value = command.input.find("PICTURE=") + 8;
    for (std::size_t i = command.input.find('=', value); i != std::string::npos; i = command.input.find('=', i + 1))
        EXPECT_EQ(command.input[i - 1], '\\') << i;
}

TEST_F(CompressionRules, ProgressReportGivesTheLastTime)
{
    // The times are microseconds, and a report holds one for each update so far: the later 2500000
    // wins over 1000 and gives 2.5 s. A value that is not a number counts as no time, not as zero.
    EXPECT_EQ(progress_seconds("out_time_us=1000\nprogress=continue\nout_time_us=2500000\nprogress=end\n"), 2.5);
    EXPECT_EQ(progress_seconds("out_time_us=N/A\n"), std::nullopt);
    EXPECT_EQ(progress_seconds(""), std::nullopt);
}

} // namespace
} // namespace vel::test
