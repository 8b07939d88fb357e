// Tracks marked new: which they are, the review's columns and rows, the
// wizard's text about one of them, and the fields its buttons write.

#include "core/new_tracks.h"

#include "core/derived.h"
#include "core/text.h"

#include <gtest/gtest.h>

#include <memory>

namespace vel {
namespace {

RecordPtr record(Json value) { return std::make_shared<Json>(std::move(value)); }

// Answers that no local file exists, so the derived labels do not depend on the disk the test runs
// on.
DeriveContext context(const std::string& lang)
{
    DeriveContext ctx;
    ctx.lang = lang;
    ctx.local_file_exists = [](const Json&) { return false; };
    return ctx;
}

TEST(NewTracksTest, OnlyTracksMarkedNewInCatalogOrder)
{
    // Five inputs cover the flag: true and the number 1 count as new, a missing flag and false do
    // not, and a null record is passed over. So a and d remain, in that order.
    const RecordList records = {record({{"title", "a"}, {"is_new", true}}), record({{"title", "b"}}),
                                record({{"title", "c"}, {"is_new", false}}), nullptr,
                                record({{"title", "d"}, {"is_new", 1}})};
    const RecordList fresh = new_track_records(records);
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ((*fresh[0])["title"], "a");
    EXPECT_EQ((*fresh[1])["title"], "d");
}

TEST(NewTracksTest, ReviewColumnsAndRows)
{
    // The second record has nothing but its flag, to show what the cells of absent fields hold.
    const RecordList tracks = {
        record({{"title", "<b>Rain</b>"}, {"creator", "Ada"}, {"source", "Internet Archive"}, {"license", "CC0"},
                {"duration", 61.25}, {"size_mb", 3.14159}, {"is_new", true}}),
        record({{"is_new", true}}),
    };
    const Report de = new_tracks_review(tracks, context("de"));
    std::vector<std::string> keys, headings;
    std::vector<int> widths;
    for (const ReportColumn& c : de.columns) {
        keys.push_back(c.key);
        headings.push_back(c.heading);
        widths.push_back(c.width);
    }
    // Whole lists are compared, so an added or moved column fails here; the cell indexes further
    // down rely on this order.
    EXPECT_EQ(keys, (std::vector<std::string>{"title", "creator", "source", "license", "license_risk", "duration",
                                              "size", "quality", "reason"}));
    EXPECT_EQ(headings, (std::vector<std::string>{"Titel", "Urheber", "Bereich", "Lizenz", "Lizenzampel", "Dauer",
                                                  "MB", "Qualitaetsampel", "Grund"}));
    EXPECT_EQ(widths, (std::vector<int>{240, 160, 120, 100, 140, 80, 70, 100, 300}));
    EXPECT_EQ(de.title, "Neue Tracks pruefen...");
    ASSERT_EQ(de.rows.size(), 2u);
    // Titles stay the text they are.
    EXPECT_EQ(de.rows[0][0], "<b>Rain</b>");
    // 61.25 is an exact tie at one decimal and rounds to the even digit, 61.2.
    EXPECT_EQ(de.rows[0][5], "61.2");
    EXPECT_EQ(de.rows[0][6], "3.14");
    // The expected label comes from license_risk_info with an equal context, so the test demands
    // agreement with it and not a certain wording.
    const LicenseRisk risk = license_risk_info(*tracks[0], context("de"));
    EXPECT_EQ(de.rows[0][4], risk.label);
    EXPECT_EQ(de.rows[1][0], "");
    EXPECT_EQ(de.rows[1][3], "");

    const Report en = new_tracks_review(tracks, context("en"));
    EXPECT_EQ(en.columns[2].heading, "Area");
    EXPECT_EQ(en.columns[7].heading, "Quality signal");
}

TEST(NewTracksTest, WizardTextHasItsSixLines)
{
    const Json track = {{"title", "Rain"},
                        {"added_at", "2026-03-01T10:11:12"},
                        {"source", "Wikimedia Commons"},
                        {"page_url", "https://commons.example/Rain"},
                        {"keywords", Json::array({"rain", "field recording", 3})}};
    const DeriveContext ctx = context("de");
    const std::vector<std::string> lines = split_lines(new_track_details(track, ctx));
    // Fatal, because the lines are read by index below; the full text is printed when the count is
    // off.
    ASSERT_EQ(lines.size(), 6u) << new_track_details(track, ctx);
    EXPECT_TRUE(lines[0].starts_with("Hinzugefuegt: 2026-03-01")) << lines[0];
    const LicenseRisk risk = license_risk_info(track, ctx);
    EXPECT_EQ(lines[1], "Lizenzampel: " + risk.label + " - " + risk.reason);
    const LabelReason quality = quality_info(track, ctx);
    EXPECT_EQ(lines[2], "Qualitaetsampel: " + quality.label + " - " + quality.reason);
    EXPECT_EQ(lines[3], "Download-Quellenbewertung...: Wikimedia Commons");
    EXPECT_EQ(lines[4], "URL: https://commons.example/Rain");
    // Lists are written as Python prints them, with single quotes round strings and numbers bare,
    // so an empty list gives [] and not empty text.
    EXPECT_EQ(lines[5], "Wert: ['rain', 'field recording', 3]");
    // Keywords need not be a list: text passes through unchanged and null gives empty text.
    EXPECT_EQ(keywords_text("loose text"), "loose text");
    EXPECT_EQ(keywords_text(nullptr), "");
    EXPECT_EQ(keywords_text(Json::array()), "[]");
}

TEST(NewTracksTest, FieldsTheButtonsWrite)
{
    // Whole objects are compared, so one field more than expected would fail here too.
    EXPECT_EQ(seen_fields("2026-01-02 03:04:05"), (Json{{"is_new", false}, {"seen_at", "2026-01-02 03:04:05"}}));
    EXPECT_EQ(license_checked_fields("2026-01-02 03:04:05"),
              (Json{{"license_review_status", "checked"}, {"license_reviewed_at", "2026-01-02 03:04:05"}}));
}

} // namespace
} // namespace vel
