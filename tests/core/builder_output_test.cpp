// Generator output as the runner reads it: bytes to lines across reads, and
// lines to the status line's progress.

#include "core/builder_output.h"
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vel {
namespace {

using Lines = std::vector<std::string>;

// Feeds the chunks one by one, then ends the output.
Lines read_chunks(const std::vector<std::string>& chunks, Lines* before_finish = nullptr)
{
    BuilderOutputLines reader;
    Lines out;
    for (const std::string& chunk : chunks)
        reader.feed(chunk, out);
    if (before_finish)
        *before_finish = out;
    reader.finish(out);
    return out;
}

TEST(BuilderOutputLinesTest, EveryLineEndEndsOneLineWhereverTheReadsSplitIt)
{
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        Lines expected;
    };
    const Case cases[] = {
        {"lf", {"a\nb\n"}, {"a", "b"}},
        {"crlf", {"a\r\nb\r\n"}, {"a", "b"}},
        {"lone cr", {"50%\r60%\rdone\n"}, {"50%", "60%", "done"}},
        {"crlf split between reads", {"a\r", "\nb\r", "\n"}, {"a", "b"}},
        {"cr at the end of a read, then text", {"a\r", "b\n"}, {"a", "b"}},
        {"empty lines stay", {"\n\r\n\r\r\n"}, {"", "", "", ""}},
        {"cr lf cr is two line ends", {"a\r\n\rb"}, {"a", "", "b"}},
        {"line split over three reads", {"acc", "epted new ", "track: x\n"}, {"accepted new track: x"}},
        {"last line without end", {"a\nrest"}, {"a", "rest"}},
        {"empty reads change nothing", {"", "a", "", "\n", ""}, {"a"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_chunks(c.chunks), c.expected) << c.name;
}

TEST(BuilderOutputLinesTest, AnOpenLineWaitsForItsEnd)
{
    Lines before;
    const Lines all = read_chunks({"first\nsec", "ond"}, &before);
    EXPECT_EQ(before, Lines{"first"});
    EXPECT_EQ(all, (Lines{"first", "second"}));

    BuilderOutputLines reader;
    Lines out;
    reader.feed("abc", out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(reader.pending(), 3u);
}

TEST(BuilderOutputLinesTest, CharactersSplitAcrossReadsArriveWholeAndBrokenBytesBecomeReplacements)
{
    const std::string title = "Gefunden: Stra\xC3\x9F" "e \xE2\x99\xAB";  // "Straße ♫"
    // Cut inside the two-byte ß and inside the three-byte note.
    const std::vector<std::string> chunks = {title.substr(0, 15), title.substr(15, 5), title.substr(20) + "\n"};
    EXPECT_EQ(read_chunks(chunks), Lines{title});

    const Lines broken = read_chunks({"bad \xFF\xFE byte\n", "cut \xE2\x99", "\n", "end \xC3"});
    ASSERT_EQ(broken.size(), 3u);
    for (const std::string& line : broken)
        EXPECT_TRUE(is_valid_utf8(line)) << line;
    EXPECT_EQ(broken[0], "bad \xEF\xBF\xBD\xEF\xBF\xBD byte");
    EXPECT_EQ(broken[1].substr(0, 4), "cut ");
    EXPECT_NE(broken[1].find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(broken[2], "end \xEF\xBF\xBD");
}

TEST(BuilderOutputLinesTest, ByteByByteReadsGiveTheSameLinesAsOneRead)
{
    const std::string output = "candidate metadata rows: 12\r\nprogress 10%\rprogress 20%\r"
                               "\naccepted new track: IA - T\xC3\xA4nze\n\xFFtail";
    std::vector<std::string> single;
    for (char c : output)
        single.emplace_back(1, c);
    EXPECT_EQ(read_chunks(single), read_chunks({output}));
}

TEST(BuilderStatusTest, ARebuildShowsCustomNoQueryUnknownTarget)
{
    BuilderStatus status;
    start_builder_status(status, {"--reuse-json", "--verbose"}, "de");
    EXPECT_TRUE(status.active);
    EXPECT_EQ(builder_running_text(status, "de"),
              "Internet-Suche laeuft: Profil Eigen, Suche -, Ziel ?, neu 0. Startet...");
    start_builder_status(status, {"--reuse-json", "--verbose"}, "en");
    EXPECT_EQ(builder_running_text(status, "en"),
              "Internet search running: profile Custom, query -, target ?, new 0. Starting...");
}

TEST(BuilderStatusTest, ContextTakesTheValueAfterEachFlagsFirstOccurrence)
{
    const BuilderContext search = builder_context_from_args(
        {"--max-tracks", "30", "--search-profile", "ambient", "--extra-query", "  rain  ", "--max-tracks", "99"}, "de");
    EXPECT_EQ(search.profile, "Ambient/Raum");
    EXPECT_EQ(search.query, "rain");
    EXPECT_EQ(search.target, "30");

    // A flag that is last has no value; an unknown profile shows "custom".
    const BuilderContext odd = builder_context_from_args({"--search-profile", "user:Mine", "--extra-query", " ",
                                                          "--max-tracks"}, "en");
    EXPECT_EQ(odd.profile, "Custom");
    EXPECT_EQ(odd.query, "-");
    EXPECT_EQ(odd.target, "?");
}

TEST(BuilderStatusTest, LinesBecomeDetailsAndCounts)
{
    struct Case {
        const char* line;
        const char* detail; // nullptr: unchanged
        int found;
    };
    const Case cases[] = {
        {"candidate metadata rows: 42", "Kandidaten: 42", 0},
        {"  CACHED usable Tracks:   7  ", "Brauchbare Tracks: 7", 0},
        {"accepted new track: Internet Archive - Rain - Live take", "Gefunden: Rain - Live take", 1},
        {"Accepted New Track: no separator here", "Gefunden: no separator here", 1},
        {"final tracks: 12", "Fertig: final tracks: 12", 0},
        {"New tracks: 3", "Fertig: New tracks: 3", 0},
        {"known tracks: 9", "Fertig: known tracks: 9", 0},
        {"Rejected: too short", "Rejected: too short", 0},
        {"Lade DOWNLOAD 3/9", "Lade DOWNLOAD 3/9", 0},
        // Full case folding: the Kelvin sign folds to k, ſ to s.
        {"QUERY \xE2\x84\xAAuchen", "QUERY \xE2\x84\xAAuchen", 0},
        {"unrelated chatter", nullptr, 0},
        {"   ", nullptr, 0},
    };
    for (const Case& c : cases) {
        BuilderStatus status;
        start_builder_status(status, {"--max-tracks", "5"}, "de");
        const std::string before = status.detail;
        const bool changed = update_builder_status_from_line(status, c.line, "de");
        EXPECT_EQ(status.detail, c.detail ? std::string(c.detail) : before) << c.line;
        EXPECT_EQ(changed, c.detail != nullptr) << c.line;
        EXPECT_EQ(status.found, c.found) << c.line;
    }

    // A line that folds onto a prefix only through full folding.
    BuilderStatus status;
    start_builder_status(status, {}, "en");
    EXPECT_TRUE(update_builder_status_from_line(status, "ACCEPTED NEW TRAC\xE2\x84\xAA: X - Y", "en"));
    EXPECT_EQ(status.found, 1);
    EXPECT_EQ(status.detail, "Found: Y");
}

TEST(BuilderStatusTest, LongTextsAreCutByCharacters)
{
    BuilderStatus status;
    start_builder_status(status, {}, "en");

    std::string progress = "download ";
    while (utf8_length(progress) < 300)
        progress += "\xC3\xA4"; // ä, two bytes
    ASSERT_TRUE(update_builder_status_from_line(status, progress, "en"));
    EXPECT_EQ(utf8_length(status.detail), 160u);
    EXPECT_TRUE(is_valid_utf8(status.detail));
    EXPECT_EQ(status.detail, utf8_substr(progress, 0, 160));

    std::string title;
    for (int i = 0; i < 200; ++i)
        title += "\xE2\x99\xAB"; // ♫, three bytes
    ASSERT_TRUE(update_builder_status_from_line(status, "accepted new track: src - " + title, "en"));
    EXPECT_EQ(status.detail, "Found: " + utf8_substr(title, 0, 120));
    EXPECT_TRUE(is_valid_utf8(status.detail));
}

TEST(BuilderCommandTest, ElementsWithBlanksAreQuotedAndNothingElseIsEscaped)
{
    EXPECT_EQ(builder_command_line({"/opt/v/velmora-catalog", "--reuse-json", "--verbose"}),
              "> /opt/v/velmora-catalog --reuse-json --verbose");
    EXPECT_EQ(builder_command_line({"python3", "/my music/build_music_library.py", "--extra-query", "calm \"piano\"",
                                    "--contact", "a@b"}),
              "> python3 \"/my music/build_music_library.py\" --extra-query \"calm \"piano\"\" --contact a@b");
}

TEST(BuilderCommandTest, TimeLimitIsAtLeastFiveSecondsAndRebuildsAreKnown)
{
    EXPECT_EQ(builder_time_limit_ms(2), 5000);
    EXPECT_EQ(builder_time_limit_ms(0.5), 5000);
    EXPECT_EQ(builder_time_limit_ms(90.5), 90500);
    EXPECT_EQ(builder_time_limit_ms(0.1, 0.2), 200);
    EXPECT_TRUE(is_rebuild_args({"--reuse-json", "--verbose"}));
    EXPECT_FALSE(is_rebuild_args({"--max-tracks", "4", "--verbose"}));
}

} // namespace
} // namespace vel
