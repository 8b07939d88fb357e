/*
 * Checks the UTF-8 string helpers by comparing whole results with expected bytes: folding,
 * trimming, repair, code point access, line handling, digests, HTML escaping and conversion to and
 * from Qt strings. Each test stands alone and shares no state, so they can run in any order.
 * Larger input sets sit in tables that a loop walks, printing the failing input.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

// One table row. Both texts are C strings that end at their first NUL, so an input with an
// embedded NUL cannot be written here.
struct Pair {
    const char* input;
    const char* expected;
};

TEST(TextTest, CaseFoldIsFullUnicodeFolding)
{
    const Pair cases[] = {
        {"Straße", "strasse"},           // ß folds to two letters
        {"STRASSE", "strasse"},
        {"ÄÖÜ äöü", "äöü äöü"},
        {"ΣΊΣΥΦΟΣ", "σίσυφοσ"},          // capital and final sigma fold alike
        {"ﬁne", "fine"},                 // ligature expands
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(case_fold(c.input), c.expected) << c.input;
    EXPECT_EQ(case_fold("Straße"), case_fold("STRASSE"));
}

TEST(TextTest, ToLowerKeepsSharpS)
{
    EXPECT_EQ(to_lower("Straße ÄÖÜ ABC"), "straße äöü abc");
}

TEST(TextTest, TrimRemovesAsciiAndUnicodeBlanks)
{
    const Pair cases[] = {
        {"  a b  ", "a b"},
        {"\t\r\n x \n", "x"},
        {"\xC2\xA0x\xE3\x80\x80", "x"},   // no-break space, ideographic space
        {"\xE2\x80\x83" "ä\xE2\x80\x83", "ä"},  // em space around a letter
        {"   ", ""},
        {"", ""},
        {"x\xFF ", "x\xFF"},              // an invalid byte is kept, not a blank
        {"\xC3\xA4", "\xC3\xA4"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.input), c.expected) << c.input;
}

TEST(TextTest, Utf8ValidationAndRepair)
{
    const std::string replacement = "\xEF\xBF\xBD";
    EXPECT_TRUE(is_valid_utf8("ä€😀 plain"));
    // Repair puts in one mark per byte that cannot belong to a sequence, but a single mark for a
    // well-formed start that breaks off: ED A0 80 gives three marks, E2 82 at the end gives one.
    // The literals are split before "b" because b is a hex digit and would otherwise be read as
    // part of the escape.
    const Pair bad[] = {
        {"\xC3\x28", "\xEF\xBF\xBD("},                 // lead byte without continuation
        {"a\xC0\xAF" "b", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"}, // overlong slash
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // past U+10FFFF
        {"end\xE2\x82", "end\xEF\xBF\xBD"},           // truncated at the end
    };
    for (const auto& c : bad) {
        EXPECT_FALSE(is_valid_utf8(c.input)) << c.input;
        EXPECT_EQ(sanitize_utf8(c.input), c.expected) << c.input;
        EXPECT_TRUE(is_valid_utf8(sanitize_utf8(c.input)));
    }
    EXPECT_EQ(sanitize_utf8("ä€😀"), "ä€😀");
    EXPECT_NE(sanitize_utf8("\xFF").find(replacement), std::string::npos);
}

TEST(TextTest, CodePointLengthAndSubstring)
{
    // Five code points in eleven bytes (2+2+2+4+1), so a helper that counted bytes would fail each
    // check. Start 9 lies past the code points though still inside the bytes, and gives an empty
    // text.
    const std::string text = "äöü😀x";
    EXPECT_EQ(utf8_length(text), 5u);
    EXPECT_EQ(utf8_substr(text, 1, 2), "öü");
    EXPECT_EQ(utf8_substr(text, 3), "😀x");
    EXPECT_EQ(utf8_substr(text, 9), "");
    EXPECT_EQ(utf8_length(""), 0u);
}

TEST(TextTest, LinesJoinAndReplace)
{
    // CR LF counts as one break, a lone CR also ends a line, and a break at the very end adds no
    // empty last line. Empty lines in between are kept.
    EXPECT_EQ(split_lines("a\r\nb\rc\n"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(split_lines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(split_lines("").empty());
    EXPECT_EQ(join({"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(join({}, ", "), "");
    EXPECT_EQ(replace_all("aXbXX", "X", "yy"), "ayybyyyy");
    EXPECT_EQ(replace_all("aaa", "a", "aa"), "aaaaaa");   // replaced text is not searched again
    // An empty search text matches nothing, so the input comes back unchanged.
    EXPECT_EQ(replace_all("abc", "", "x"), "abc");
    EXPECT_TRUE(starts_with("velmora", "vel"));
    EXPECT_TRUE(ends_with("velmora", "mora"));
    EXPECT_TRUE(contains("velmora", "lmo"));
    EXPECT_FALSE(contains("velmora", "x"));
}

TEST(TextTest, DigestsAreLowerCaseHex)
{
    EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(TextTest, HtmlEscapeCoversAllFiveCharacters)
{
    // The ampersand is the delicate one: escaping it after the others would turn &lt; into
    // &amp;lt;.
    EXPECT_EQ(html_escape("<a href=\"x\">'Tom' & Jerry</a>"),
              "&lt;a href=&quot;x&quot;&gt;&#x27;Tom&#x27; &amp; Jerry&lt;/a&gt;");
    EXPECT_EQ(html_escape("Größe"), "Größe");
}

TEST(TextTest, QtConversionsRoundTrip)
{
    const std::string text = "Größe 😀";
    EXPECT_EQ(ss(qs(text)), text);
    // Six units for "Größe " plus a surrogate pair make 8, against 7 code points and 12 UTF-8
    // bytes.
    EXPECT_EQ(qs(text).size(), 8); // UTF-16 units: the emoji takes two
}

} // namespace
} // namespace vel
