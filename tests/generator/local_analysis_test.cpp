// The rebuild of the real binary analyses tracks that reached the catalog
// without an analysis (imported local files), once, and never holds the
// catalog lock while it analyses or writes its outputs.
#include "generator_process.h"

#include "core/text.h"
#include "support/test_support.h"

#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

using namespace gentest;

namespace {

// A record as the local import makes it: a file, no analysis.
vel::Json imported(const std::string& name, const std::string& title)
{
    return {{"track_id", "local-" + vel::sha1_hex(name).substr(0, 20)},
            {"title", title},
            {"creator", "Local file"},
            {"source", "Local scan"},
            {"license", ""},
            {"license_notice", "Local file: please review license."},
            {"local_path", "assets/music_cache/tracks/" + name},
            {"keywords", vel::Json::array({"local-scan"})},
            {"is_new", true},
            {"added_at", "2024-05-01 10:00:00"},
            {"size_mb", 0.1}};
}

std::size_t lines_starting(const std::string& out, const std::string& prefix)
{
    const auto lines = vel::split_lines(out);
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

const vel::Json& by_title(const vel::Json& catalog, const std::string& title)
{
    static const vel::Json none;
    for (const auto& r : vel::field(catalog, "records"))
        if (vel::string_field(r, "title") == title) return r;
    return none;
}

} // namespace

TEST(LocalAnalysis, RebuildAnalysesImportedTracksOnceAndTheyJoinTheGroups)
{
    Folder f;
    ASSERT_EQ(run_generator(f.demo(2)).code, 0);
    const vel::Json demo = *vel::CatalogFile(f.catalog).read().document;
    const vel::Json& first = demo["records"][0];
    const std::string real_fp = vel::string_field(first, "audio_fingerprint");
    ASSERT_FALSE(real_fp.empty());

    // Imported files: a copy of a demo track, a new tone, a file that is no
    // audio; and a record whose file is gone.
    fs::copy_file(f.root / vel::string_field(first, "local_path"), f.tracks / "local_copy.flac");
    ASSERT_TRUE(vel::test::make_test_audio(f.tracks / "local_tone.wav", 12, 523));
    std::ofstream(f.tracks / "local_notes.mp3") << "these are notes, not music";
    vel::Json records = demo["records"];
    records.push_back(imported("local_copy.flac", "Copy of the first"));
    records.push_back(imported("local_tone.wav", "A tone"));
    records.push_back(imported("local_notes.mp3", "Notes"));
    records.push_back(imported("local_gone.mp3", "Gone"));
    // Stored fingerprints that are not Chromaprint data: skipped quietly.
    for (const std::string& bad : {real_fp.substr(0, real_fp.size() / 2), std::string("AQAA"), std::string("garbage!!"),
                                   real_fp + "?"}) {
        vel::Json r = {{"track_id", "bad-" + vel::sha1_hex(bad).substr(0, 8)}, {"title", "bad fingerprint"},
                       {"audio_fingerprint", bad}, {"fingerprint_group", "fp-bad"}, {"analysis_status", "ok"}};
        records.push_back(r);
    }
    vel::CatalogFile(f.catalog).modify([&](vel::Json& d) {
        d["records"] = records;
        return true;
    });

    const RunResult r = run_generator(f.rebuild());
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "") << "nothing on standard error, least of all one line per bad fingerprint";
    EXPECT_LE(lines_starting(r.out, "skipped "), 1u) << r.out;
    EXPECT_EQ(lines_starting(r.out, "analysing 3 local tracks without analysis on "), 1u) << r.out;
    EXPECT_EQ(lines_starting(r.out, "analysed local track "), 2u) << r.out;
    EXPECT_EQ(lines_starting(r.out, "analysis failed for local track "), 1u) << r.out;

    const vel::Json after = *vel::CatalogFile(f.catalog).read().document;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(after["records"][i], demo["records"][i]) << "demo records stay as they were";
    const vel::Json& copy = by_title(after, "Copy of the first");
    EXPECT_EQ(vel::string_field(copy, "analysis_status"), "ok") << copy.dump();
    EXPECT_NEAR(vel::field(copy, "duration").get<double>(), vel::field(first, "duration").get<double>(), 0.05);
    EXPECT_TRUE(vel::field(copy, "loudness_lufs").is_number()) << copy.dump();
    EXPECT_FALSE(vel::string_field(copy, "quality_reason").empty());
    EXPECT_EQ(vel::string_field(copy, "fingerprint_group"), vel::string_field(first, "fingerprint_group"))
        << "the copy joins the group of the track it copies";
    const vel::Json& tone = by_title(after, "A tone");
    EXPECT_EQ(vel::string_field(tone, "analysis_status"), "ok") << tone.dump();
    EXPECT_NEAR(vel::field(tone, "duration").get<double>(), 12.0, 0.1);
    EXPECT_FALSE(vel::string_field(tone, "fingerprint_group").empty());
    for (const auto& d : demo["records"])
        EXPECT_NE(vel::string_field(tone, "fingerprint_group"), vel::string_field(d, "fingerprint_group"));
    EXPECT_EQ(vel::string_field(by_title(after, "Notes"), "analysis_status"), "failed");
    EXPECT_EQ(by_title(after, "Gone"), imported("local_gone.mp3", "Gone")) << "no file, no analysis";
    EXPECT_EQ(output_set_problem(f), "");
    EXPECT_EQ(leftovers(f), std::vector<std::string>{});

    // Once: the next rebuild has nothing to analyse and changes no record.
    const RunResult again = run_generator(f.rebuild());
    ASSERT_EQ(again.code, 0) << again.err;
    for (const char* prefix : {"analysing ", "analysed local track ", "analysis failed for local track "})
        EXPECT_EQ(lines_starting(again.out, prefix), 0u) << again.out;
    EXPECT_EQ(vel::CatalogFile(f.catalog).read().document->at("records"), after["records"]);
}

TEST(LocalAnalysis, AnotherWriterIsNotKeptWaitingWhileTheOutputsAreWritten)
{
    Folder f;
    ASSERT_EQ(run_generator(f.demo(2)).code, 0);
    // The settings file the outputs read first is a FIFO: the rebuild waits
    // there, in the middle of writing its outputs, until the test lets it go.
    const fs::path settings = f.cache / "velmora_settings.json";
    fs::remove(settings);
    ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
    QProcess rebuild;
    rebuild.start(generator_binary(), f.rebuild());
    ASSERT_TRUE(rebuild.waitForStarted(10000));
    int fifo = -1;
    for (int i = 0; i < 500 && fifo < 0; ++i) {
        fifo = ::open(settings.c_str(), O_WRONLY | O_NONBLOCK); // succeeds once the reader is there
        if (fifo < 0) QThread::msleep(20);
    }
    ASSERT_GE(fifo, 0) << "the rebuild never reached its outputs";
    // The application writes now, with a lock wait far below the rebuild's.
    bool written = false;
    EXPECT_NO_THROW(vel::CatalogFile(f.catalog).modify([&](vel::Json& d) {
        d["records"][0]["curation_status"] = "favorite";
        written = true;
        return true;
    }, 200));
    EXPECT_TRUE(written);
    ASSERT_EQ(::write(fifo, "{}", 2), 2);
    ::close(fifo);
    ASSERT_TRUE(rebuild.waitForFinished(60000));
    EXPECT_EQ(rebuild.exitCode(), 0) << rebuild.readAllStandardError().toStdString();
    const vel::CatalogRead read = vel::CatalogFile(f.catalog).read();
    EXPECT_EQ(vel::string_field(read.document->at("records")[0], "curation_status"), "favorite");
    // These outputs show the catalog before that write, and say so; the next rebuild catches up.
    EXPECT_EQ(output_set_problem(f), "output set is outdated");
    fs::remove(settings);
    ASSERT_EQ(run_generator(f.rebuild()).code, 0);
    EXPECT_EQ(output_set_problem(f), "");
}
