// Structure, loudness and source-rating reports, the quarantine's rows and
// the automatic shortlists (byte for byte, and how they are written).

#include "core/curation_aids.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/text.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <map>

namespace vel {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Supplies the context handed to the report, hint and shortlist calls. `local_file_exists` answers
// yes for any record, so no expected text or score depends on what lies on the disk of the machine
// running the tests.
DeriveContext context(const char* lang = "en")
{
    DeriveContext ctx;
    ctx.lang = lang;
    ctx.local_file_exists = [](const Json&) { return true; };
    return ctx;
}

// Moves each record into its own shared pointer and keeps the order given. The checks below rely
// on that order when they index `records[2]` or expect ties to stay in catalog order.
RecordList list_of(std::vector<Json> records)
{
    RecordList out;
    for (Json& record : records) out.push_back(std::make_shared<Json>(std::move(record)));
    return out;
}

TEST(LoudnessHint, AMeasuredLoudnessDecidesBeforeTheEstimate)
{
    struct Case {
        Json record;
        const char* lang;
        const char* label;
        const char* reason;
    };
    // The gain is the target minus the measured value: -16 - (-23.04) = 7.04, printed as +7.0, and
    // -16 - (-9.5) = -6.5. A distance of exactly 1 dB, as with -15.0, is still on target. The
    // range 17.25 prints as 17.2, because it is exact in binary and the tie rounds to the even
    // digit.
    const Case cases[] = {
        {{{"loudness_lufs", -23.04}, {"loudness_range_lu", 6.1}, {"repeatability_score", 90}}, "en", "Raise",
         "EBU R128 measured: -23.0 LUFS, loudness range 6.1 LU; suggested gain +7.0 dB to -16 LUFS."},
        {{{"loudness_lufs", -23.04}, {"loudness_range_lu", 6.1}}, "de", "Anheben",
         "EBU R128 gemessen: -23.0 LUFS, Lautheitsbereich 6.1 LU; Vorschlag +7.0 dB auf -16 LUFS."},
        {{{"loudness_lufs", -9.5}, {"energy_variation", 0.95}}, "en", "Lower",
         "EBU R128 measured: -9.5 LUFS; suggested gain -6.5 dB to -16 LUFS."},
        {{{"loudness_lufs", -16.8}, {"loudness_range_lu", 4}}, "en", "On target",
         "EBU R128 measured: -16.8 LUFS, loudness range 4.0 LU; within 1 dB of -16 LUFS."},
        {{{"loudness_lufs", -15.0}}, "de", "Im Ziel", "EBU R128 gemessen: -15.0 LUFS; hoechstens 1 dB neben -16 LUFS."},
        {{{"loudness_lufs", -20}, {"loudness_range_lu", 17.25}}, "en", "Dynamic",
         "EBU R128 measured: -20.0 LUFS, loudness range 17.2 LU; suggested gain +4.0 dB to -16 LUFS; wide loudness range: "
         "check normalization carefully."},
        {{{"loudness_lufs", -30}, {"spectral_flatness", 0.8}}, "en", "Noise-like",
         "EBU R128 measured: -30.0 LUFS; suggested gain +14.0 dB to -16 LUFS; high flatness: avoid strong gain."},
        // Flatness holds back gain only: a loud noise is turned down as any.
        {{{"loudness_lufs", -8}, {"spectral_flatness", 0.8}}, "en", "Lower",
         "EBU R128 measured: -8.0 LUFS; suggested gain -8.0 dB to -16 LUFS."},
        {{{"loudness_lufs", "-20,0"}}, "en", "Review",
         "No loudness measurement available; suggestion is based on analysis values."},
        {{{"loudness_lufs", "-20.0"}}, "en", "Raise", "EBU R128 measured: -20.0 LUFS; suggested gain +4.0 dB to -16 LUFS."},
        // Silence has no measured loudness: the estimate speaks.
        {{{"loudness_lufs", nullptr}, {"loudness_range_lu", nullptr}, {"energy_variation", 0.9}}, "en", "Dynamic",
         "High energy variation: check normalization carefully."},
        {{{"repeatability_score", 70}}, "de", "Konstant", "Wahrscheinlich gut fuer moderate Lautheitsnormalisierung."},
    };
    for (const Case& c : cases) {
        const LabelReason hint = loudness_info(c.record, context(c.lang));
        EXPECT_EQ(hint.label, c.label) << c.record.dump();
        EXPECT_EQ(hint.reason, c.reason) << c.record.dump();
    }
    // The runtime fields follow the same rule.
    Json record = {{"loudness_lufs", -23.04}, {"loudness_range_lu", 6.1}};
    // Writes the hint into the record itself instead of returning it, so the result is read back
    // from `record` afterwards.
    enrich_runtime_fields(record, context("en"));
    EXPECT_EQ(record["loudness_hint"], "Raise");
}

TEST(CurationAids, StructureAndLoudnessReportsHaveARowPerRecord)
{
    // The gaps differ on purpose between the records: Bed has no loudness measurement, Loop has
    // neither duration nor creator, and Measured has no duration. The expected rows show how each
    // gap reaches the cells and the reason text.
    const RecordList records = list_of({
        {{"title", "Bed"}, {"creator", "Ann"}, {"duration", 120.0}, {"repeatability_score", 12.5}},
        {{"title", "Loop"}, {"keywords", Json::array({"Seamless LOOP"})}, {"spectral_flatness", 0.72}},
        {{"title", "Measured"}, {"loudness_lufs", -18.5}, {"loudness_range_lu", 7.25}, {"energy_variation", 0.3},
         {"spectral_flatness", 0.1}},
    });
    const Report structure = track_structure_report(records, context("de"));
    EXPECT_EQ(structure.title, "Intro/Loop/Outro erkennen...");
    // The column keys stay English under the German context, while the title and the row texts are
    // translated. Code that looks up a column should therefore go by key.
    std::vector<std::string> keys;
    for (const auto& c : structure.columns) keys.push_back(c.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"title", "creator", "role", "duration", "repeat", "reason"}));
    // Number cells are built with `record_value`, so the check fixes which field lands in which
    // column and not how a number is formatted. A missing duration leaves its cell empty but
    // counts as 0.0 in the reason, which makes Measured a short effect. Loop is recognized by its
    // keyword despite the capitals, even with a repeat value of 0.0.
    const Rows expected_structure = {
        {"Bed", "Ann", "Hintergrundbett", record_value(*records[0], "duration"),
         record_value(*records[0], "repeatability_score"), "Dauer 120.0s, lang genug fuer Video-Hintergrund."},
        {"Loop", "", "Loop-Kandidat", "", "", "Repeat 0.0; Stichworte/Analyse sprechen fuer Loop. Hohe Flatness: ggf. rauschartig."},
        {"Measured", "", "Kurzer Effekt", "", "", "Dauer 0.0s."},
    };
    EXPECT_EQ(structure.rows, expected_structure);

    const Report loudness = loudness_report(records, context("en"));
    EXPECT_EQ(loudness.title, "Loudness/normalization...");
    keys.clear();
    for (const auto& c : loudness.columns) keys.push_back(c.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"title", "hint", "energy", "flatness", "lufs", "lra", "reason"}));
    // Stops the test on a wrong row count, because the indexed accesses below would otherwise read
    // past the end.
    ASSERT_EQ(loudness.rows.size(), 3u);
    // Without a measurement the estimate speaks, and a repeatability of 12.5 does not earn the
    // steady label that 70 gets in the hint cases. Missing values stay empty cells and are not
    // shown as zeros.
    EXPECT_EQ(loudness.rows[0], (std::vector<std::string>{"Bed", "Review", "", "", "", "",
                                                         "No loudness measurement available; suggestion is based on analysis values."}));
    const Json& measured = *records[2];
    // The gain is -16 - (-18.5) = +2.5. Energy and flatness still fill their cells, although the
    // reason rests on the measurement alone.
    EXPECT_EQ(loudness.rows[2], (std::vector<std::string>{"Measured", "Raise", record_value(measured, "energy_variation"),
                                                         record_value(measured, "spectral_flatness"),
                                                         record_value(measured, "loudness_lufs"),
                                                         record_value(measured, "loudness_range_lu"),
                                                         "EBU R128 measured: -18.5 LUFS, loudness range 7.2 LU; suggested "
                                                         "gain +2.5 dB to -16 LUFS."}));
    EXPECT_TRUE(track_structure_report({}, context()).rows.empty());
}

TEST(CurationAids, SourcesAreRatedTogetherByName)
{
    const RecordList records = list_of({
        {{"source", "Internet Archive"}, {"quality_score", 80}, {"duration", 120}, {"repeatability_score", 60}, {"license", "CC0"},
         {"is_new", true}},
        {{"source", "Commons"}, {"license", "CC BY 4.0"}},
        {{"quality_score", 50}, {"license", "???"}},
        {{"source", ""}, {"license", "CC0"}, {"is_new", "true"}},
        {{"source", "  "}},
        {{"source", "Internet Archive"}, {"quality_score", 41}, {"duration", 120}, {"repeatability_score", 60}, {"license", "CC0"}},
        {{"source", "Ärchiv"}},
    });
    const Report report = source_rating_report(records, context("de"));
    EXPECT_EQ(report.title, "Download-Quellenbewertung...");
    std::vector<std::string> headings;
    for (const auto& c : report.columns) headings.push_back(c.heading);
    EXPECT_EQ(headings, (std::vector<std::string>{"Quelle", "Anzahl", "Score", "Gruen", "Namensn.", "Pruefen", "Neu"}));
    // "(leer)": scores 32 (50 - 3.5 - 2 - 12.5), 0 and 0 over three records.
    const Rows expected = {
        {"(leer)", "3", "10.7", "1", "0", "2", "1"},
        {"Commons", "1", "0.0", "0", "1", "0", "0"},
        {"Internet Archive", "2", "62.5", "2", "0", "0", "1"},
        {"Ärchiv", "1", "0.0", "0", "0", "1", "0"},
    };
    // Rows are sorted by name, not by score or input order: "(" sorts before the letters, and "Ä",
    // whose UTF-8 bytes lie above ASCII, comes last. Records scoring 0 still count in the mean, so
    // 32 over three records is 10.67, shown as 10.7.
    EXPECT_EQ(report.rows, expected);
    EXPECT_TRUE(source_rating_report({}, context()).rows.empty());
}

TEST(CurationAids, QuarantineListsTheNewTracksWithTheirLights)
{
    // The five records try different forms of `is_new`: true and 1 put a track in quarantine,
    // while false, 0 and an empty string do not.
    const RecordList records = list_of({
        {{"track_id", "a"}, {"title", "Old"}, {"is_new", false}},
        {{"track_id", "b"}, {"title", "New"}, {"creator", "Bo"}, {"is_new", true}, {"quality_score", 70.6}, {"duration", 120},
         {"repeatability_score", 60}, {"license", "CC BY 4.0"}, {"quality_reason", "clean"}},
        {{"track_id", "c"}, {"title", "Fresh"}, {"is_new", 1}, {"duration", 75}, {"license", "CC0"}},
        {{"track_id", "d"}, {"title", "Unsure"}, {"is_new", 0}},
        {{"track_id", "e"}, {"title", "Blank"}, {"is_new", ""}},
    });
    const RecordList candidates = quarantine_candidates(records);
    ASSERT_EQ(candidates.size(), 2u);
    // Compares shared pointers, not contents: the candidates are the very records of the catalog,
    // so a change made through the candidate list is seen there too.
    EXPECT_EQ(candidates[0], records[1]);
    EXPECT_EQ(candidates[1], records[2]);
    const Report report = quarantine_report(candidates, context("en"));
    ASSERT_EQ(report.columns.size(), 5u);
    EXPECT_EQ(report.columns[3].key, "quality");
    EXPECT_EQ(report.columns[3].heading, "Score");
    // The score adds the adjustment to the unrounded quality: 70.6 - 4.2 = 66.4, shown as 66.
    // Starting from the displayed base of 71 would give 66.8 and show 67. Fresh has no quality
    // score, so it shows 0 and a bare reason without profile or thresholds.
    const Rows expected = {
        {"New", "Bo", "Yellow - attribution", "66",
         "clean; Profile General: base 71, adjustment -4.2; Thresholds: green >= 75, yellow >= 55"},
        {"Fresh", "", "Green - safe", "0", "short"},
    };
    EXPECT_EQ(report.rows, expected);
    // Both outcomes clear `is_new`, which is what takes a track out of the candidates. Only the
    // true case also marks it as rejected.
    EXPECT_EQ(quarantine_fields(false), (Json{{"is_new", false}}));
    EXPECT_EQ(quarantine_fields(true), (Json{{"is_new", false}, {"curation_status", "reject"}}));
}

// Lets the checks pick a list by file name whatever its position. Looking up a name that is absent
// yields an empty string, which still differs from the single newline of an empty list, so a
// missing file does not pass for an empty one.
std::map<std::string, std::string> by_name(const std::vector<ShortlistFile>& files)
{
    std::map<std::string, std::string> out;
    for (const ShortlistFile& file : files) out[file.name] = file.text;
    return out;
}

TEST(Shortlists, FiveListsOfAttributionLinesByteForByte)
{
    const RecordList records = list_of({
        {{"title", "Loop A"}, {"creator", "Ann"}, {"license", "CC0 1.0"}, {"page_url", "https://a.example/1"},
         {"repeatability_score", 90}, {"quality_score", 70}, {"duration", 120}, {"size_mb", 5}},
        {{"title", "Loop B"}, {"creator", "Bo"}, {"license", "CC BY 4.0"}, {"license_url", "https://cc.example/by"},
         {"repeatability_score", 90}, {"quality_score", 90}, {"duration", 120}, {"size_mb", 0}},
        {{"title", "Plain"}, {"license", "Public Domain Mark 1.0"}, {"quality_score", 80}, {"duration", 120},
         {"repeatability_score", 60}, {"size_mb", 2}, {"is_new", true}},
        {{"title", "Nolicense"}, {"creator", "Cy"}, {"quality_score", 95}, {"duration", 120}, {"repeatability_score", 60},
         {"size_mb", 1}, {"is_new", true}},
        {{"title", "Multi\nLine"}, {"creator", "Dï"}, {"license", "CC0"}, {"size_mb", 3}},
        {{"title", "Odd"}, {"creator", "Ed"}, {"license", "Free Art License"}, {"quality_score", 76}, {"duration", 120},
         {"repeatability_score", 60}},
    });
    // Scores under "general": 73.5, 87.25, 82, 84.5, none (0), 65.5.
    const std::vector<ShortlistFile> files = automatic_shortlists(records, context());
    std::vector<std::string> names;
    for (const ShortlistFile& file : files) names.push_back(file.name);
    EXPECT_EQ(names, (std::vector<std::string>{"top_20_loops.txt", "top_20_public_domain.txt", "small_good_tracks.txt",
                                               "new_tracks.txt", "license_review.txt"}));
    // Public domain licenses give "title - creator, license." with the page address appended if
    // there is one. Other licenses use "by" and a "Source:" part, which takes the license address
    // when the page address is missing.
    const std::string a = "Loop A - Ann, CC0 1.0. https://a.example/1\n";
    const std::string b = "Loop B by Bo, CC BY 4.0. Source: https://cc.example/by\n";
    // A missing creator becomes "Unknown", and the line ends right after the license because there
    // is no address to add.
    const std::string plain = "Plain - Unknown, Public Domain Mark 1.0.\n";
    const std::string none = "Nolicense by Cy, unknown license. Source:\n";
    // The line break in the title becomes a space, which keeps one record on one line of the list.
    const std::string multi = "Multi Line - Dï, CC0.\n";
    const std::string odd = "Odd by Ed, Free Art License. Source:\n";
    auto text = by_name(files);
    // The two records with repeatability 90 come before those with 60, although Nolicense scores
    // 84.5 and Loop A only 73.5. Within equal repeatability the higher score goes first, and
    // Multi, which has neither value, goes last.
    EXPECT_EQ(text["top_20_loops.txt"], b + a + none + plain + odd + multi);
    // Ordered by score: 82, 73.5, 0. No minimum score applies here, since Multi is listed with 0.
    EXPECT_EQ(text["top_20_public_domain.txt"], plain + a + multi);
    // Loop B has no size: it counts as 9999 MB and goes last.
    EXPECT_EQ(text["small_good_tracks.txt"], none + plain + b);
    // Keeps catalog order: Plain stands first with 82 although Nolicense scores 84.5.
    EXPECT_EQ(text["new_tracks.txt"], plain + none);
    EXPECT_EQ(text["license_review.txt"], none + odd);

    // An empty catalog still yields list files, each holding a single newline.
    for (const ShortlistFile& file : automatic_shortlists({}, context())) EXPECT_EQ(file.text, "\n") << file.name;
}

TEST(Shortlists, ListsStopAtTheirLimitsAndTiesKeepCatalogOrder)
{
    // Thirty-five equal records exceed both limits, 20 and 30, and tie on each sort value, so only
    // a stable sort leaves them in the order T0, T1, T2.
    std::vector<Json> many;
    for (int i = 0; i < 35; ++i)
        many.push_back({{"title", "T" + std::to_string(i)}, {"creator", "C"}, {"license", "CC0"}, {"quality_score", 80},
                        {"duration", 120}, {"repeatability_score", 60}, {"size_mb", 1}});
    auto text = by_name(automatic_shortlists(list_of(many), context()));
    auto lines = [](const std::string& t) { return split_lines(t); };
    ASSERT_EQ(lines(text["top_20_loops.txt"]).size(), 20u);
    EXPECT_EQ(lines(text["top_20_loops.txt"]).front(), "T0 - C, CC0.");
    // Sorting ties by title text would put T10 right after T1 and end the twenty lines with T26,
    // so T19 at the end proves catalog order.
    EXPECT_EQ(lines(text["top_20_loops.txt"]).back(), "T19 - C, CC0.");
    EXPECT_EQ(lines(text["top_20_public_domain.txt"]).size(), 20u);
    ASSERT_EQ(lines(text["small_good_tracks.txt"]).size(), 30u);
    EXPECT_EQ(lines(text["small_good_tracks.txt"]).back(), "T29 - C, CC0.");
    EXPECT_EQ(text["new_tracks.txt"], "\n");
    EXPECT_EQ(text["license_review.txt"], "\n");
}

TEST(Shortlists, WrittenInOrderAndAFailureSaysWhere)
{
    test::TempDir dir;
    const std::vector<ShortlistFile> files = {{"one.txt", "1\n"}, {"two.txt", "2\n"}, {"three.txt", "3\n"}};
    // Neither level of this path exists yet, so the write has to create both folders.
    const fs::path folder = dir / "cache" / "shortlists";
    ShortlistWrite written = write_shortlists(folder, files);
    EXPECT_TRUE(written.ok()) << written.error;
    EXPECT_EQ(written.written, 3);
    EXPECT_EQ(test::read_text_file(folder / "two.txt"), "2\n");
    // An existing file is replaced.
    test::write_text_file(folder / "one.txt", "old and longer\n");
    EXPECT_TRUE(write_shortlists(folder, files).ok());
    // The old text was longer than the new one, so leftover bytes would show if the file were not
    // cut to its new length.
    EXPECT_EQ(test::read_text_file(folder / "one.txt"), "1\n");

    // A folder where the second file should go: the first stays written.
    fs::remove(folder / "two.txt");
    // A directory of the same name makes the second write fail without depending on file
    // permissions.
    fs::create_directories(folder / "two.txt");
    // The marker text shows whether the third file was touched: writing stops at the first
    // failure, so it must survive.
    test::write_text_file(folder / "three.txt", "kept\n");
    written = write_shortlists(folder, files);
    EXPECT_FALSE(written.ok());
    EXPECT_EQ(written.written, 1);
    EXPECT_EQ(written.failed, folder / "two.txt");
    EXPECT_FALSE(written.error.empty());
    EXPECT_EQ(test::read_text_file(folder / "three.txt"), "kept\n");

    // A file where the folder should be.
    test::write_text_file(dir / "blocked", "x");
    written = write_shortlists(dir / "blocked" / "shortlists", files);
    EXPECT_FALSE(written.ok());
    EXPECT_EQ(written.written, 0);
    // When the folder itself cannot be created, `failed` names that folder and not one of the
    // files.
    EXPECT_EQ(written.failed, dir / "blocked" / "shortlists");
}

} // namespace
} // namespace vel
