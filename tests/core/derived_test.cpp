/*
 * Pins down what is worked out from a track record for display: license risk, profile score,
 * quality signal, structure, loudness, attribution line and table cells. A record is plain JSON,
 * and a DeriveContext carries what is not part of it, such as language, profile, thresholds and
 * the file check. The values build on each other: the profile adjusts the stored score, the result
 * is held against the thresholds to give the quality signal, and cells and runtime fields show the
 * outcome. Texts are compared in full, so rewording one in the program needs a change here too.
 */
#include "core/columns.h"
#include "core/derived.h"
#include "core/paths.h"
#include "core/record.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

// Builds a context with a fixed answer to the file check, so a record needs no real file and the
// disk plays no part.
DeriveContext context(const char* lang = "en", const char* profile = "general", bool file_exists = true)
{
    DeriveContext ctx;
    ctx.lang = lang;
    ctx.quality_profile_key = profile;
    // Captured by value, since the function is called after this one has returned and its
    // parameter is gone.
    ctx.local_file_exists = [file_exists](const Json&) { return file_exists; };
    return ctx;
}

TEST(Columns, TablesInDisplayOrder)
{
    // ASSERT and not EXPECT: the lines below index up to 24, which a shorter table would not have.
    ASSERT_EQ(COLUMNS.size(), 25u);
    EXPECT_STREQ(COLUMNS[0].key, "curation_status");
    EXPECT_STREQ(COLUMNS[0].heading, "○");
    EXPECT_STREQ(COLUMNS[6].heading, "Qualität");
    EXPECT_EQ(COLUMNS[24].width, 330);
    // Columns and labels are two tables matched by index, so a column added or moved in one must
    // be added or moved in the other.
    for (std::size_t i = 0; i < COLUMNS.size(); ++i) EXPECT_STREQ(COLUMN_LABELS[i].key, COLUMNS[i].key);
    EXPECT_EQ(column_label("quality_signal", "de"), "Qualitaet");
    EXPECT_EQ(column_label("music_direction", "en"), "Genre");
    EXPECT_EQ(column_label("playback_fit_reason", "en"), "Fit");
    // An unknown key comes back unchanged as its own label, not as an error or an empty text.
    EXPECT_EQ(column_label("unknown_key", "en"), "unknown_key");
    EXPECT_TRUE(is_number_column("size_mb"));
    EXPECT_FALSE(is_number_column("title"));
    EXPECT_EQ(column_index("video_cli"), 24);
    EXPECT_EQ(column_index("nope"), -1);
}

// Severity 0 stands for no attribution, 1 for attribution and 2 for a license that is missing or
// not recognized. The tag is the same in both languages, so code can compare it where the
// translated label would not do.
TEST(LicenseRisk, TrafficLight)
{
    struct Case {
        Json record;
        const char* lang;
        const char* label;
        const char* reason;
        int severity;
        const char* tag;
    };
    // Names are matched without regard to case and outer spaces, and a blank license counts as
    // missing. CC-BY with a hyphen is not recognized by name: it turns yellow with the matching
    // license_url, itself compared without case, and stays red without one. A filled
    // license_notice, trimmed, replaces the standard reason.
    const Case cases[] = {
        {{{"license", "Public Domain Mark 1.0"}}, "en", "Green - safe", "License recognized without attribution requirement.", 0, "license_safe"},
        {{{"license", " CC0 1.0 "}}, "de", "Gruen - sicher", "Lizenz ohne Namensnennungspflicht erkannt.", 0, "license_safe"},
        {{{"license", "public-domain"}}, "en", "Green - safe", "License recognized without attribution requirement.", 0, "license_safe"},
        {{{"license", "CC BY-SA 4.0"}}, "en", "Yellow - attribution", "Attribution required.", 1, "license_attribution"},
        {{{"license", "cc by-nc"}, {"license_notice", "  By Jane  "}}, "de", "Gelb - Namensnennung", "By Jane", 1, "license_attribution"},
        {{{"license", "CC-BY 4.0"}, {"license_url", "HTTPS://CreativeCommons.org/licenses/by/4.0/"}}, "de", "Gelb - Namensnennung",
         "Namensnennung erforderlich.", 1, "license_attribution"},
        {{{"license", "CC-BY 4.0"}}, "en", "Red - review", "Lizenz manuell pruefen: CC-BY 4.0", 2, "license_review"},
        {{{"license", "   "}}, "en", "Red - review", "License missing.", 2, "license_review"},
        {Json::object(), "de", "Rot - pruefen", "Lizenz fehlt.", 2, "license_review"},
    };
    for (const auto& c : cases) {
        const auto ctx = context(c.lang);
        const LicenseRisk risk = license_risk_info(c.record, ctx);
        EXPECT_EQ(risk.label, c.label) << c.record.dump();
        EXPECT_EQ(risk.reason, c.reason) << c.record.dump();
        EXPECT_EQ(risk.severity, c.severity) << c.record.dump();
        EXPECT_EQ(license_tag(c.record, ctx), c.tag) << c.record.dump();
    }
}

// The score is the stored quality_score plus the profile's adjustment, held within 0 to 100. The
// reason gives the adjustment before that limit: 99 + 5.0 ends at 100, and 5 - 18.0 ends at 0.
TEST(ProfileScore, WeightsAndReason)
{
    struct Case {
        Json record;
        const char* profile;
        const char* lang;
        // Empty when quality_score holds no number to start from; the reason is then empty as
        // well.
        std::optional<double> score;
        const char* reason;
    };
    // In the second case the adjustment is -19.25, so the score is 50 - 19.25 = 30.75 while the
    // reason shows -19.2 with its one decimal. A number stored as text counts, and an unknown
    // profile is treated as general.
    const Case cases[] = {
        {{{"quality_score", 80}, {"duration", 120}, {"repeatability_score", 60}, {"license", "CC0"}, {"size_mb", 10}},
         "general", "en", 82.0, "Profile General: base 80, adjustment +2.0"},
        {{{"quality_score", 50}, {"duration", 10}, {"size_mb", 60}}, "general", "en", 30.75,
         "Profile General: base 50, adjustment -19.2"},
        {{{"quality_score", 50}, {"duration", 10}, {"size_mb", 60}}, "general", "de", 30.75,
         "Profil Allgemein: Basis 50, Anpassung -19.2"},
        {{{"quality_score", 99}, {"duration", 120}, {"repeatability_score", 60}, {"license", "CC0"}}, "video_bed", "en", 100.0,
         "Profile Video bed: base 99, adjustment +5.0"},
        {{{"quality_score", 5}}, "general", "en", 0.0, "Profile General: base 5, adjustment -18.0"},
        // The snippet profile turns the short-track malus into a bonus.
        {{{"quality_score", "60"}, {"duration", 10}, {"repeatability_score", 60}, {"license", "CC0"}}, "snippet", "de", 63.5,
         "Profil Kurzer Effekt: Basis 60, Anpassung +3.5"},
        {{{"quality_score", 70}, {"duration", 120}, {"repeatability_score", 100}, {"license", "CC BY"}}, "loop", "en", 75.0,
         "Profile Loop: base 70, adjustment +5.0"},
        {{{"quality_score", 70}, {"duration", 50}, {"repeatability_score", 60}, {"license", "CC0"}}, "no_such_profile", "en",
         70.0, "Profile General: base 70, adjustment +0.0"},
        {{{"quality_score", ""}}, "general", "en", std::nullopt, ""},
        {{{"quality_score", "n/a"}}, "general", "en", std::nullopt, ""},
        {Json::object(), "general", "en", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const ProfileScore score = quality_profile_score(c.record, context(c.lang, c.profile));
        // Compared exactly, without a tolerance: 30.75 and 63.5 have an exact binary form. A new
        // case with another fraction may need a near comparison.
        EXPECT_EQ(score.score, c.score) << c.record.dump() << " " << c.profile;
        EXPECT_EQ(score.reason, c.reason) << c.record.dump() << " " << c.profile;
    }
}

TEST(QualityInfo, WithScore)
{
    // The profile score counts here, not the stored 50: 30.75 is below the yellow limit of 55,
    // hence Red, and the cell rounds it to 31.
    const Json edge = {{"quality_score", 50}, {"duration", 10}, {"size_mb", 60}};
    EXPECT_EQ(quality_info(edge, context()).label, "Red");
    EXPECT_EQ(table_value(edge, "quality_score", context()), "31");

    // Scores 80 + 2.0 = 82, above the green limit of 75. Both texts are set to show their order:
    // quality_explanation goes first, and quality_reason is used once that one is erased.
    const Json good = {{"quality_score", 80}, {"duration", 120}, {"repeatability_score", 60}, {"license", "CC0"},
                       {"size_mb", 10},       {"quality_reason", "fallback"}, {"quality_explanation", "Clean mix"}};
    const LabelReason en = quality_info(good, context());
    EXPECT_EQ(en.label, "Green");
    EXPECT_EQ(en.reason, "Clean mix; Profile General: base 80, adjustment +2.0; Thresholds: green >= 75, yellow >= 55");
    Json without_explanation = good;
    without_explanation.erase("quality_explanation");
    EXPECT_EQ(quality_info(without_explanation, context("de")).reason,
              "fallback; Profil Allgemein: Basis 80, Anpassung +2.0; Schwellen: Gruen >= 75, Gelb >= 55");

    DeriveContext strict = context("de");
    // The score is still 82. A yellow limit of 82 includes it and gives Gelb, while 83 leaves it
    // below and gives Rot.
    strict.green_min = 85;
    strict.yellow_min = 82;
    EXPECT_EQ(quality_info(good, strict).label, "Gelb");
    strict.yellow_min = 83;
    EXPECT_EQ(quality_info(good, strict).label, "Rot");
    // The reason quotes the limits in use, not the defaults of 75 and 55.
    EXPECT_EQ(quality_info(good, strict).reason, "Clean mix; Profil Allgemein: Basis 80, Anpassung +2.0; Schwellen: Gruen >= 85, Gelb >= 83");
}

TEST(QualityInfo, ThresholdSettingsFallBackToDefaults)
{
    // Scores exactly 70 with the general profile, base 70 and adjustment 0.0, so the thresholds
    // alone decide the label of each case.
    const Json record = {{"quality_score", 70}, {"duration", 50}, {"repeatability_score", 60}, {"license", "CC0"}};
    struct Case {
        Json settings;
        double green, yellow;
        const char* label;
    };
    // 0, null, an empty text and a text without a number all lead to the default, so a green limit
    // of 0 cannot be set. A number stored as text is taken: with 90 and 71 the score of 70 misses
    // both limits and gives Red.
    const Case cases[] = {
        {Json::object(), 75, 55, "Yellow"},
        {{{"quality_green_min", 0}, {"quality_yellow_min", nullptr}}, 75, 55, "Yellow"},
        {{{"quality_green_min", ""}, {"quality_yellow_min", "abc"}}, 75, 55, "Yellow"},
        {{{"quality_green_min", 65}, {"quality_yellow_min", 40}}, 65, 40, "Green"},
        {{{"quality_green_min", "90"}, {"quality_yellow_min", 71}}, 90, 71, "Red"},
    };
    for (const auto& c : cases) {
        const DeriveContext ctx = derive_context_from_settings(c.settings, "en", "general");
        EXPECT_EQ(ctx.green_min, c.green) << c.settings.dump();
        EXPECT_EQ(ctx.yellow_min, c.yellow) << c.settings.dump();
        EXPECT_EQ(quality_info(record, ctx).label, c.label) << c.settings.dump();
    }
    // An unknown language becomes English and an unknown profile general, so what uses the context
    // afterwards finds keys it knows.
    EXPECT_EQ(derive_context_from_settings(Json::object(), "fr", "bogus").quality_profile_key, "general");
    EXPECT_EQ(derive_context_from_settings(Json::object(), "fr", "bogus").lang, "en");
}

// Without a quality_score the label comes from separate findings in the record. The reason joins
// them in a fixed order, the most serious one sets the color, and a record with none is Green with
// the reason OK.
TEST(QualityInfo, HeuristicWithoutScore)
{
    struct Case {
        Json record;
        bool exists;
        const char* label;
        const char* reason;
    };
    // A duration of 0 means unknown and is no finding, while 30 is very short and 75 is short. A
    // missing playback_fit is no finding either, but No, false, 0 and FALSE all mean not fit. CC
    // BY adds no reason, since it needs attribution and not a review.
    const Case cases[] = {
        {{{"license", "CC0"}, {"duration", 75}}, true, "Yellow", "short"},
        {{{"license", "CC0"}, {"playback_fit", "No"}}, true, "Red", "not playback-fit"},
        {{{"license", "CC0"}, {"playback_fit", false}}, true, "Red", "not playback-fit"},
        {{{"license", "CC0"}, {"playback_fit", 0}}, true, "Red", "not playback-fit"},
        {{{"license", "CC0"}, {"playback_fit", "yes"}}, true, "Green", "OK"},
        {{{"license", "CC0"}}, true, "Green", "OK"},
        {{{"license", "CC0"}}, false, "Red", "local file missing"},
        {{{"license", "CC0"}, {"duration", 0}, {"repeatability_score", 50}}, true, "Yellow", "medium repeatability"},
        {{{"license", "CC BY"}, {"spectral_flatness", 0.76}, {"compression_status", "failed"}}, true, "Yellow",
         "high flatness; compression failed"},
        {{{"duration", 30}, {"repeatability_score", 39}, {"spectral_flatness", "0.9"}, {"compression_status", "failed"},
          {"playback_fit", "FALSE"}},
         false, "Red",
         "local file missing; very short; low repeatability; not playback-fit; license needs review; high flatness; "
         "compression failed"},
    };
    for (const auto& c : cases) {
        const LabelReason info = quality_info(c.record, context("en", "general", c.exists));
        EXPECT_EQ(info.label, c.label) << c.record.dump();
        EXPECT_EQ(info.reason, c.reason) << c.record.dump();
    }
    EXPECT_EQ(quality_info(Json{{"license", "CC0"}, {"duration", 75}}, context("de")).label, "Gelb");
}

TEST(QualityInfo, DefaultFileCheckLooksAtTheResolvedLocalPath)
{
    test::TempDir dir;
    // A relative local_path is resolved against this working folder and an absolute one is taken
    // as it stands, so both forms find the same file.
    const fs::path root = test::make_working_folder(dir / "root");
    test::write_text_file(root / "tracks" / "a.mp3", "x");
    // local_file_exists stays unset here, which makes the built-in check on the disk answer.
    DeriveContext ctx;
    EXPECT_EQ(quality_info(Json{{"license", "CC0"}, {"local_path", "tracks/a.mp3"}}, ctx).label, "Green");
    EXPECT_EQ(quality_info(Json{{"license", "CC0"}, {"local_path", path_to_utf8(root / "tracks/a.mp3")}}, ctx).label, "Green");
    EXPECT_EQ(quality_info(Json{{"license", "CC0"}, {"local_path", "tracks/b.mp3"}}, ctx).reason, "local file missing");
    // No path is no file, even though it would resolve to the working folder.
    EXPECT_EQ(quality_info(Json{{"license", "CC0"}}, ctx).reason, "local file missing");
}

// Loop signals are tried first, then a short duration, then a long one, and Neutral is what
// remains. So 200 s with a loop keyword is no background bed, and 10 s with a repeatability of 75
// is no short effect.
TEST(TrackStructure, Roles)
{
    struct Case {
        Json record;
        const char* lang;
        const char* label;
        const char* reason;
    };
    // Keywords may be a list or a single text, in upper or lower case. A missing duration counts
    // as 0.0 and so as a short effect. 90 s is long enough for a bed, 60 s is not. The flatness
    // remark comes with 0.71 but not with 0.7, and it leaves the role unchanged.
    const Case cases[] = {
        {{{"keywords", {"Ambient", "LOOP"}}, {"duration", 200}}, "en", "Loop candidate", "Repeat 0.0; keywords/analysis suggest a loop."},
        {{{"keywords", "seamless loop"}}, "de", "Loop-Kandidat", "Repeat 0.0; Stichworte/Analyse sprechen fuer Loop."},
        {{{"repeatability_score", 75}, {"duration", 10}}, "en", "Loop candidate", "Repeat 75.0; keywords/analysis suggest a loop."},
        {Json::object(), "en", "Short effect", "Duration 0.0s."},
        {{{"duration", 24.96}}, "de", "Kurzer Effekt", "Dauer 25.0s."},
        {{{"duration", 90}}, "en", "Background bed", "Duration 90.0s, long enough for video bed."},
        {{{"duration", 120}, {"spectral_flatness", 0.71}}, "de", "Hintergrundbett",
         "Dauer 120.0s, lang genug fuer Video-Hintergrund. Hohe Flatness: ggf. rauschartig."},
        {{{"duration", 60}, {"spectral_flatness", 0.7}}, "en", "Neutral", "No clear intro/loop/outro signal."},
        {{{"duration", 60}, {"spectral_flatness", 0.8}}, "de", "Neutral",
         "Keine klare Intro/Loop/Outro-Auffaelligkeit. Hohe Flatness: ggf. rauschartig."},
    };
    for (const auto& c : cases) {
        const LabelReason info = track_structure_info(c.record, context(c.lang));
        EXPECT_EQ(info.label, c.label) << c.record.dump();
        EXPECT_EQ(info.reason, c.reason) << c.record.dump();
    }
}

// The first hint that fits wins. Energy variation goes before flatness, so 0.9 for both gives
// Dynamic, but 0.85 is not yet high and leaves the choice to the flatness. A repeatability of 70
// is enough for Steady, 69.9 is not.
TEST(Loudness, Hints)
{
    struct Case {
        Json record;
        const char* lang;
        const char* label;
        const char* reason;
    };
    const Case cases[] = {
        {{{"energy_variation", 0.9}, {"spectral_flatness", 0.9}}, "en", "Dynamic", "High energy variation: check normalization carefully."},
        {{{"energy_variation", 0.85}, {"spectral_flatness", 0.8}}, "de", "Rauschartig", "Hohe Flatness: eher nicht stark anheben."},
        {{{"repeatability_score", 70}}, "en", "Steady", "Likely good for moderate loudness normalization."},
        {{{"repeatability_score", 69.9}}, "de", "Pruefen",
         "Keine Lautheitsmessung vorhanden; Vorschlag basiert auf Analysewerten."},
        {Json::object(), "en", "Review", "No loudness measurement available; suggestion is based on analysis values."},
    };
    for (const auto& c : cases) {
        const LabelReason info = loudness_info(c.record, context(c.lang));
        EXPECT_EQ(info.label, c.label) << c.record.dump();
        EXPECT_EQ(info.reason, c.reason) << c.record.dump();
    }
}

// The license picks the form: title, dash and creator where no attribution is due, otherwise title
// by creator with the page_url as source. An unknown license takes the second form, and without a
// page_url the line ends at the colon with no space after it.
TEST(Attribution, Lines)
{
    struct Case {
        Json record;
        const char* line;
    };
    // Values that are not text are written out: the title 7 becomes plain 7, and a license list
    // keeps its brackets yet is still recognized by the CC0 in it. An empty creator becomes
    // Unknown.
    const Case cases[] = {
        {{{"title", "Song"}, {"license", "CC0 1.0"}}, "Song - Unknown, CC0 1.0."},
        {{{"title", " Song "}, {"creator", "Jane"}, {"license", "CC BY 4.0"}, {"page_url", "https://a.org/x"}},
         "Song by Jane, CC BY 4.0. Source: https://a.org/x"},
        {{{"license", "Public Domain"}, {"license_url", " https://l.org "}}, "Untitled - Unknown, Public Domain. https://l.org"},
        {Json::object(), "Untitled by Unknown, unknown license. Source:"},
        {{{"title", 7}, {"creator", ""}, {"license", Json::array({"CC0"})}}, "7 - Unknown, [\"CC0\"]."},
    };
    for (const auto& c : cases) EXPECT_EQ(attribution_line(c.record), c.line) << c.record.dump();
}

TEST(TableValue, Cells)
{
    // The status has outer spaces and the stored score is 80, so the cells below show worked
    // values: the star of the trimmed favorite, and 82 after the general profile.
    const Json record = {{"curation_status", " favorite "}, {"is_new", true}, {"added_at", "2026-06-04T12:30:45Z"},
                         {"title", "T"}, {"quality_score", 80}, {"duration", 120}, {"repeatability_score", 60},
                         {"license", "CC0"}, {"size_mb", 10}, {"keywords", {"a", "b"}}, {"local_path", "x.mp3"},
                         {"page_url", "https://p"}, {"video_cli", "velmora --play x"}, {"spectral_flatness", 0.25}};
    struct Case {
        const char* key;
        const char* lang;
        const char* text;
    };
    // Path and link cells show a fixed text in place of their target. A date loses its century and
    // its time, a duration gets one decimal and the flatness three. A missing field and an unknown
    // column both give an empty cell.
    const Case cases[] = {
        {"curation_status", "en", "★"}, {"is_new", "en", "New"}, {"is_new", "de", "Neu"}, {"added_at", "en", "26-06-04"},
        {"quality_signal", "de", "Gruen"}, {"quality_score", "en", "82"}, {"license_risk", "de", "Gruen - sicher"},
        {"local_path", "en", "Local >>"}, {"page_url", "en", "URL >>"}, {"keywords", "en", "a, b"},
        {"duration", "en", "120.0"}, {"spectral_flatness", "en", "0.250"}, {"video_cli", "en", "velmora --play x"},
        {"music_direction", "en", ""}, {"not_a_column", "en", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(table_value(record, c.key, context(c.lang)), c.text) << c.key;

    EXPECT_EQ(table_value(Json{{"curation_status", "reject"}}, "curation_status", context()), "✕");
    EXPECT_EQ(table_value(Json{{"curation_status", "maybe"}}, "curation_status", context()), "○");
    // With no number there is no profile score, so the stored text is shown as it is.
    EXPECT_EQ(table_value(Json{{"quality_score", "n/a"}}, "quality_score", context()), "n/a");
    EXPECT_EQ(table_value(Json{{"is_new", false}, {"local_path", ""}}, "local_path", context()), "");
    DeriveContext marked = context();
    // A curation_status function in the context goes before the record's own field, which still
    // says favorite.
    marked.curation_status = [](const Json&) { return std::string("reject"); };
    EXPECT_EQ(table_value(record, "curation_status", marked), "✕");
}

// A whole row and a single cell are asked for through different functions that must give the same
// text. The records mix wrong types, numbers stored as text and missing fields, so the fallbacks
// are compared as well.
TEST(TableValue, RowValuesAgreeWithSingleCells)
{
    const Json records[] = {
        Json::object(),
        Json{{"title", 12}, {"license", Json::array({"CC BY"})}, {"keywords", 5}, {"duration", "abc"},
             {"quality_score", Json::array()}, {"repeatability_score", Json::object()}, {"size_mb", true}},
        Json{{"title", "Ä"}, {"quality_score", "61"}, {"duration", 12.5}, {"license", "cc-by"}, {"is_new", "yes"},
             {"curation_status", "reject"}, {"title", "dup"}},
        Json{{"quality_score", 90}, {"duration", 200}, {"repeatability_score", 80}, {"license", "CC0"}},
        Json{{"quality_score", 60}, {"license", "CC BY"}, {"size_mb", 45}},
    };
    for (const char* lang : {"de", "en"}) {
        const auto ctx = context(lang, "loop", false);
        for (const auto& record : records) {
            const auto row = table_row_values(record, ctx);
            for (std::size_t i = 0; i < COLUMNS.size(); ++i)
                EXPECT_EQ(row[i], table_value(record, COLUMNS[i].key, ctx)) << COLUMNS[i].key << " " << record.dump();
            // Positions 6 and 11 are the quality signal and the license risk; moving a column
            // means changing these two lines.
            EXPECT_EQ(row[6], quality_info(record, ctx).label);
            EXPECT_EQ(row[11], license_risk_info(record, ctx).label);
        }
    }
}

TEST(Enrich, SetsRuntimeFieldsInTheCurrentLanguage)
{
    // The list holds shared pointers and the call changes the records behind them, so the second
    // call further down works on already enriched ones.
    RecordList records = {std::make_shared<Json>(Json{{"title", "A"}, {"added_at", "2026-06-04T01:02:03Z"},
                                                      {"license", "CC BY 4.0"}, {"duration", 100}}),
                          std::make_shared<Json>(Json{{"title", 3}, {"license", Json::array({1})}, {"keywords", "loop"},
                                                      {"created", "2025-01-01"}})};
    enrich_runtime_fields(records, context("de"));
    // An ISO time loses its T and Z. The second record has no added_at, so its created date is
    // taken as it stands, without a time.
    EXPECT_EQ((*records[0])["added_at"], "2026-06-04 01:02:03");
    EXPECT_EQ((*records[0])["license_risk"], "Gelb - Namensnennung");
    EXPECT_EQ((*records[0])["license_risk_reason"], "Namensnennung erforderlich.");
    EXPECT_EQ((*records[0])["track_structure"], "Hintergrundbett");
    EXPECT_EQ((*records[0])["loudness_hint"], "Pruefen");
    EXPECT_EQ((*records[1])["added_at"], "2025-01-01");
    EXPECT_EQ((*records[1])["license_risk_reason"], "Lizenz manuell pruefen: [1]");
    EXPECT_EQ((*records[1])["track_structure"], "Loop-Kandidat");
    for (const char* field : RUNTIME_FIELDS) EXPECT_TRUE(records[1]->contains(field)) << field;

    // A blank stored time is taken and stops the search: file time or now.
    Json blank = {{"added_at", "  "}, {"created", "2020-01-01"}, {"license_risk", "stale"}, {"z", 1}};
    enrich_runtime_fields(blank, context("en"));
    // The time itself cannot be foreseen, so only the length of a form like 2026-06-04 01:02:03 is
    // checked. The created date has 10 characters and would fail here.
    EXPECT_EQ(blank["added_at"].get<std::string>().size(), 19u);
    std::vector<std::string> keys;
    for (const auto& item : blank.items()) keys.push_back(item.key());
    // A field that exists keeps its place and gets a new value, as the stale license_risk does;
    // the others are appended in this order.
    EXPECT_EQ(keys, (std::vector<std::string>{"added_at", "created", "license_risk", "z", "license_risk_reason",
                                              "track_structure", "track_structure_reason", "loudness_hint",
                                              "loudness_reason"}));
    EXPECT_EQ(blank["license_risk"], "Red - review");

    // Running again overwrites the derived texts, so a change of language needs no clearing first.
    enrich_runtime_fields(records, context("en"));
    EXPECT_EQ((*records[0])["license_risk"], "Yellow - attribution");
    EXPECT_EQ((*records[0])["track_structure_reason"], "Duration 100.0s, long enough for video bed.");
    EXPECT_EQ((*records[0])["loudness_reason"], "No loudness measurement available; suggestion is based on analysis values.");
}

TEST(QualityProfiles, LabelsAndDescriptions)
{
    ASSERT_EQ(QUALITY_PROFILES.size(), 5u);
    EXPECT_EQ(quality_profile_label("video_bed", "de"), "Video-Hintergrund");
    EXPECT_EQ(quality_profile_label("snippet", "en"), "Short effect");
    EXPECT_EQ(quality_profile_label("bogus", "de"), "Allgemein");
    EXPECT_EQ(quality_profile_description("classical", "de"), "Bevorzugt laengere klassische Stuecke mit sauberer Lizenzlage.");
    EXPECT_EQ(quality_profile_description("loop", "en"), "Weights repeatability and loop signals more strongly.");
    // The weight is negative, so a short duration raises the score in this profile where it lowers
    // it in general.
    EXPECT_EQ(quality_profile("snippet").duration_weight, -0.1);
    EXPECT_TRUE(is_quality_profile_key("classical"));
    // Profile keys are matched with their case, unlike license names.
    EXPECT_FALSE(is_quality_profile_key("General"));
}

} // namespace
} // namespace vel
