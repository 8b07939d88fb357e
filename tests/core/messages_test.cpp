/*
 * Holds message() and its helpers to three things: the key list and texts in
 * src/core/messages.json, equal placeholders in German and English, and the exact output of the
 * formatter. source_table() loads the JSON that the first test compares entry by entry, while
 * tokens() finds brace pairs on its own, so its reading can be set against the formatter's. The
 * later tests need no file: they pin single texts, the fallbacks for unknown keys and languages,
 * and number rounding.
 */
#include "core/messages.h"

#include "core/json.h"
#include "core/paths.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <regex>
#include <set>

namespace vel {
namespace {

// The failure is recorded without stopping, since gtest's fatal assertions cannot be used in a
// function that returns a value; the caller then gets an empty object.
Json source_table()
{
    const fs::path file = path_from_utf8(qEnvironmentVariable("VELMORA_SOURCE_DIR").toStdString()) / "src/core/messages.json";
    auto parsed = read_json_file(file);
    if (!parsed) ADD_FAILURE() << "cannot read " << file;
    return parsed.value_or(Json::object());
}

// Full placeholder tokens ("count", "mb:.2f"), sorted, so formats must match too.
std::multiset<std::string> tokens(const std::string& text)
{
    // A multiset keeps repeats, so a placeholder used twice in one language has to appear twice in
    // the other, while its position may differ.
    std::multiset<std::string> out;
    // Both braces are excluded inside a match, so {} yields an empty token, which the name pattern
    // in the placeholder test rejects.
    static const std::regex token(R"(\{([^{}]*)\})");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), token); it != std::sregex_iterator(); ++it)
        out.insert((*it)[1].str());
    return out;
}

TEST(MessagesTest, TableHasEveryKeyInOrderWithTheSourceTexts)
{
    const Json source = source_table();
    const auto& keys = message_keys();
    // Both sizes are fatal checks because the loop indexes the two lists with the same i. Adding
    // or removing a message means changing both numbers.
    ASSERT_EQ(keys.size(), 385u);
    ASSERT_EQ(source["keys_in_order"].size(), 385u);
    std::set<std::string> unquoted;
    for (const auto& k : source["not_quoted"]) unquoted.insert(k.get<std::string>());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string& key = keys[i];
        EXPECT_EQ(key, source["keys_in_order"][i].get<std::string>()) << i;
        EXPECT_TRUE(has_message(key));
        // Keys listed under not_quoted are still checked for position and presence; only the text
        // comparison is left out.
        if (unquoted.contains(key)) continue;
        EXPECT_EQ(message("de", key), source["texts"][key]["de"].get<std::string>()) << key;
        EXPECT_EQ(message("en", key), source["texts"][key]["en"].get<std::string>()) << key;
    }
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size()) << "repeated keys";
}

TEST(MessagesTest, BothLanguagesHaveTextsAndTheSamePlaceholders)
{
    for (const std::string& key : message_keys()) {
        const std::string& de = message("de", key);
        const std::string& en = message("en", key);
        EXPECT_FALSE(de.empty()) << key;
        EXPECT_FALSE(en.empty()) << key;
        EXPECT_EQ(tokens(de), tokens(en)) << key;
        // Every brace pair in the table is a placeholder the formatter fills.
        for (const std::string& t : tokens(de))
            EXPECT_TRUE(std::regex_match(t, std::regex(R"([a-z_0-9]+(:\.[0-2]f)?)"))) << key << ": " << t;
        // The formatter's own scan has to find as many placeholders as there are brace pairs, with
        // a repeated name counted each time.
        EXPECT_EQ(message_placeholders(de).size(), tokens(de).size()) << key;
    }
}

TEST(MessagesTest, TextsQuotedAcrossTheProgram)
{
    const std::tuple<const char*, const char*, const char*> rows[] = {
        {"auto", "Auto nach System", "Auto by system"},
        {"ready", "Bereit", "Ready"},
        {"visible", "{visible} von {total} Titeln sichtbar", "{visible} of {total} tracks visible"},
        {"sorted", "Sortiert nach {key} ({direction})", "Sorted by {key} ({direction})"},
        {"eta_unknown", "wird berechnet", "calculating"},
        {"license_risk_review", "Rot - pruefen", "Red - review"},
        {"test_fail", "Fehler", "Failure"},
        {"working_folder_changed", "Arbeitsordner gesetzt: {path}", "Working folder set: {path}"},
        {"working_folder_copy_prompt",
         "Der neue Ordner enthaelt noch keinen Katalog.\n\nSoll ich die aktuellen Katalogdaten dorthin kopieren?\n"
         "Die bisherigen Daten bleiben als Sicherung erhalten.",
         "The new folder does not contain a catalog yet.\n\nCopy the current catalog data there?\n"
         "The old data remains as a backup."},
    };
    for (const auto& [key, de, en] : rows) {
        EXPECT_EQ(message("de", key), de) << key;
        EXPECT_EQ(message("en", key), en) << key;
    }
    // The wording is left open here. A missing key comes back as itself in either language, so
    // these checks fail if the entry is gone.
    EXPECT_NE(message("de", "charts_export_missing"), message("en", "charts_export_missing"));
    EXPECT_NE(message("de", "charts_export_missing"), "charts_export_missing");
}

TEST(MessagesTest, UnknownKeyAndLanguage)
{
    EXPECT_EQ(message("de", "no_such_key"), "no_such_key");
    EXPECT_FALSE(has_message("no_such_key"));
    // An unknown language falls back to the English text, not to the key.
    EXPECT_EQ(message("fr", "ready"), "Ready");
    // The reference stays valid for later calls.
    const std::string& first = message("en", "another_missing");
    // A second missing key would overwrite the first text if both shared one buffer.
    message("en", "yet_another_missing");
    EXPECT_EQ(first, "another_missing");
}

TEST(MessagesTest, FillsNamedPlaceholders)
{
    EXPECT_EQ(message("de", "visible", {{"visible", 3}, {"total", 10}}), "3 von 10 Titeln sichtbar");
    EXPECT_EQ(message("en", "visible", {{"visible", 3}, {"total", 10}}), "3 of 10 tracks visible");
    const std::string de = message("de", "cache_cleanup_prompt", {{"path", "/x"}, {"files", 4}, {"mb", 12.345}});
    EXPECT_NE(de.find("Größe: 12.35 MB"), std::string::npos) << de;  // decimal point in German too
    EXPECT_NE(de.find("Zu löschende Dateien: 4\n"), std::string::npos) << de;
    // 10.5 is exactly halfway, so .0f picks the even neighbour 10 where rounding half up would
    // give 11.
    const std::string summary = message("en", "search_summary",
        {{"target", 25}, {"min_duration", 10.5}, {"new", 3}, {"known", 7}, {"total", 100}});
    EXPECT_NE(summary.find("Target: 25 new tracks from 10 s"), std::string::npos) << summary; // .0f, half to even
}

TEST(MessagesTest, ValueTextsAndFormats)
{
    // Without a format, a double stays recognisable (5.0 against 5 for an int) and 1e16 turns to
    // exponent form. 0.125, 2.25 and 2.5 are exact in binary, so they are true ties and round to
    // the even digit: 0.12, 2.2 and 2.
    const std::tuple<const char*, FmtArgs, const char*> cases[] = {
        {"{n}", {{"n", 5}}, "5"},
        {"{n}", {{"n", 5.0}}, "5.0"},
        {"{n}", {{"n", 0.1}}, "0.1"},
        {"{n}", {{"n", 1e16}}, "1e+16"},
        {"{n}", {{"n", -7LL}}, "-7"},
        {"{n:.2f}", {{"n", 3}}, "3.00"},
        {"{n:.2f}", {{"n", 0.125}}, "0.12"},
        {"{n:.1f}", {{"n", 2.25}}, "2.2"},
        {"{n:.0f}", {{"n", 2.5}}, "2"},
        {"{n:.2f}", {{"n", 1234.5}}, "1234.50"},
        {"{s}", {{"s", std::string("Größe")}}, "Größe"},
        {"a {x} b {y}", {{"x", 1}}, "a 1 b {y}"},      // unknown placeholders stay
        {"{} {x:d} {", {{"x", 1}}, "{} {x:d} {"},      // not placeholders of ours
        {"{a}{b}", {{"a", "{b}"}, {"b", "x"}}, "{b}x"}, // inserted text is not filled again
        {"{a} {a}", {{"a", "r"}}, "r r"},
    };
    for (const auto& [templ, args, expected] : cases) EXPECT_EQ(format_message(templ, args), expected) << templ;
}

TEST(MessagesTest, PlaceholderNamesInOrder)
{
    // Names come in order of appearance and without their format, so {mb:.2f} gives mb.
    EXPECT_EQ(message_placeholders("{index}/{total}: {title}\n{method}, {mb:.2f} MB"),
              (std::vector<std::string>{"index", "total", "title", "method", "mb"}));
    EXPECT_TRUE(message_placeholders("no braces").empty());
}

} // namespace
} // namespace vel
