/*
 * Holds the two parsers, parse_json_fast and parse_json, to the same results: each input goes
 * through both, and values, key order, number kinds and refusals must agree. The later tests cover
 * what surrounds parsing, namely writing JSON back as text, reading files whole or with padding,
 * and reading values without exceptions. Failures are expected as an empty optional with an error
 * text, not as a throw. Files are made in a temporary folder belonging to the test.
 */
#include "core/json.h"
#include "core/json_reader.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vel {
namespace {

using test::TempDir;
using test::write_text_file;

// The keys are out of alphabetical order so that sorting would show. "big" and "neg" are the
// largest unsigned and the smallest signed 64-bit integers, and "title" mixes raw UTF-8 with
// escapes.
const char* SAMPLE = R"({
  "zeta": 1,
  "alpha": {"nested": [1, -2, 3.5, "x", null, true, false, {}], "empty": []},
  "title": "Größe – 😀 \"quoted\" \u00e4",
  "big": 18446744073709551615,
  "neg": -9223372036854775808,
  "float": 5.0,
  "exp": 1.5e-7
})";

TEST(JsonTest, FastParserMatchesNlohmannIncludingKeyOrderAndNumberKinds)
{
    const auto fast = parse_json_fast(SAMPLE);
    const auto slow = parse_json(SAMPLE);
    ASSERT_TRUE(fast && slow);
    EXPECT_EQ(*fast, *slow);
    // Equality in nlohmann treats 5 and 5.0 as the same number. The written text differs, so this
    // catches a changed number kind.
    EXPECT_EQ(fast->dump(), slow->dump());
    // Keys stay in document order, not sorted.
    std::vector<std::string> keys;
    for (const auto& item : fast->items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "title", "big", "neg", "float", "exp"}));
    // Same number kinds as nlohmann: non-negative integers unsigned, floats stay floats.
    EXPECT_TRUE((*fast)["zeta"].is_number_unsigned());
    // is_number_integer is also true for unsigned values, so the second half is needed to prove
    // the signed kind.
    EXPECT_TRUE((*fast)["neg"].is_number_integer() && !(*fast)["neg"].is_number_unsigned());
    EXPECT_TRUE((*fast)["float"].is_number_float());
    EXPECT_EQ((*fast)["big"].get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_EQ((*fast)["title"].get<std::string>(), "Größe – 😀 \"quoted\" ä");
}

TEST(JsonTest, RepeatedKeyKeepsFirstPlaceAndLastValueLikeNlohmann)
{
    const char* text = R"({"a": 1, "b": 2, "a": 3})";
    const auto fast = parse_json_fast(text);
    const auto slow = parse_json(text);
    ASSERT_TRUE(fast && slow);
    EXPECT_EQ(fast->dump(), slow->dump());
    EXPECT_EQ(fast->dump(), R"({"a":3,"b":2})");
}

TEST(JsonTest, InputsSimdjsonRefusesStillParseLikeNlohmann)
{
    const std::string inputs[] = {
        "123456789012345678901234567890",  // integer past 64 bits becomes a float
        "\xEF\xBB\xBF{\"a\": 1}",          // byte-order mark
    };
    for (const auto& input : inputs) {
        const auto fast = parse_json_fast(input);
        const auto slow = parse_json(input);
        ASSERT_TRUE(fast.has_value()) << input;
        ASSERT_TRUE(slow.has_value()) << input;
        EXPECT_EQ(*fast, *slow) << input;
    }
}

TEST(JsonTest, InvalidInputGivesNulloptAndAnErrorText)
{
    // Among these are a byte that never occurs in UTF-8, a lead byte without its continuation
    // byte, and a valid value followed by more text.
    const std::string inputs[] = {"", "   ", "{", "[1,]", "{\"a\" 1}", "nul", "\xFF", "{\"a\": \"\xC3\x28\"}", "[1] x", "NaN"};
    for (const auto& input : inputs) {
        // Declared inside the loop, so that a text left from an earlier input cannot satisfy the
        // checks below.
        std::string fast_error, slow_error;
        EXPECT_FALSE(parse_json_fast(input, &fast_error).has_value()) << input;
        EXPECT_FALSE(parse_json(input, &slow_error).has_value()) << input;
        EXPECT_FALSE(fast_error.empty()) << input;
        EXPECT_FALSE(slow_error.empty()) << input;
    }
}

TEST(JsonTest, DeepNestingIsRefusedInsteadOfOverflowingTheStack)
{
    // Builds a text with the given number of levels. Brackets can simply be repeated, but each
    // object level needs a key and the innermost one a value, so the prefilled text is thrown
    // away: depth 2 gives {"k":{"k":1}}.
    const auto nested = [](std::size_t depth, char open, char close) {
        std::string text(depth, open);
        if (open == '{') {
            text.clear();
            for (std::size_t i = 0; i < depth; ++i) text += "{\"k\":";
            text += "1";
        }
        return text + std::string(depth, close);
    };
    // Shallow enough: parsed, and copying and writing it back work.
    for (const auto& text : {nested(1000, '[', ']'), nested(1000, '{', '}')}) {
        const auto fast = parse_json_fast(text);
        ASSERT_TRUE(fast.has_value());
        const Json copy = *fast;
        EXPECT_EQ(copy, *fast);
        EXPECT_FALSE(dump_json(copy).empty());
    }
    // A million levels (a damaged file or a hostile server): refused by both.
    for (const auto& text : {nested(1000000, '[', ']'), nested(1000000, '{', '}')}) {
        std::string fast_error, slow_error;
        EXPECT_FALSE(parse_json_fast(text, &fast_error).has_value());
        EXPECT_FALSE(parse_json(text, &slow_error).has_value());
        // Only parse_json has to name the nesting as its reason. For the fast parser any error
        // text will do.
        EXPECT_NE(slow_error.find("nested"), std::string::npos) << slow_error;
        EXPECT_FALSE(fast_error.empty());
    }
    // Brackets inside strings do not count as nesting.
    const std::string in_string = "{\"t\": \"" + std::string(5000, '[') + "\\\"" + std::string(5000, '{') + "\"}";
    const auto parsed = parse_json(in_string);
    ASSERT_TRUE(parsed.has_value());
    // 5000 brackets, one quote and 5000 braces. The escaped quote stands in the middle on purpose:
    // a depth count that took it for the end of the string would count the 5000 braces after it.
    EXPECT_EQ((*parsed)["t"].get<std::string>().size(), 10001u);
}

TEST(JsonTest, DumpUsesIndentTwoAndKeepsNonAscii)
{
    Json value = Json::object();
    value["z"] = "ä😀";
    value["a"] = Json::array({1, 2.5});
    // "z" comes before "a" because members are written in the order they were added.
    EXPECT_EQ(dump_json(value), "{\n  \"z\": \"ä😀\",\n  \"a\": [\n    1,\n    2.5\n  ]\n}");
}

TEST(JsonTest, DumpReplacesInvalidUtf8InsteadOfThrowing)
{
    Json value = Json::object();
    // The literal is split because "\xFFb" would be read as one longer hex escape.
    value["bad"] = std::string("a\xFF" "b");
    std::string text;
    ASSERT_NO_THROW(text = dump_json(value));
    // The bytes EF BF BD are U+FFFD, the replacement character. It takes the place of the bad
    // byte, and the letters around it stay.
    EXPECT_NE(text.find("a\xEF\xBF\xBD" "b"), std::string::npos);
    EXPECT_TRUE(parse_json(text).has_value());
}

TEST(JsonTest, ReadingFiles)
{
    TempDir dir;
    std::string error;
    EXPECT_FALSE(read_file_bytes(dir / "missing.json", &error).has_value());
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(read_file_bytes(dir.path()).has_value()); // a folder is not a file
    write_text_file(dir / "ok.json", "{\"k\": [1, 2]}");
    const auto parsed = read_json_file(dir / "ok.json");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ((*parsed)["k"].size(), 2u);
    write_text_file(dir / "bad.json", "{\"k\": ");
    EXPECT_FALSE(read_json_file(dir / "bad.json").has_value());
    // The length is passed because a plain C string would end at the zero byte.
    write_text_file(dir / "bytes.bin", std::string("a\0b", 3));
    EXPECT_EQ(read_file_bytes(dir / "bytes.bin").value(), std::string("a\0b", 3));
}

TEST(JsonTest, PaddedFileHoldsTheBytesAtAnySize)
{
    TempDir dir;
    // Around page sizes, where the padding after the end needs a page of
    // its own.
    for (const std::size_t size : {std::size_t(1), std::size_t(4095), std::size_t(4096), std::size_t(4097),
                                   std::size_t(65536 - 10), std::size_t(200000)}) {
        std::string bytes(size, 'x');
        // The letters repeat only after 7 * 26 = 182 bytes. 4096 is no multiple of that, so
        // content shifted by a page would not compare equal.
        for (std::size_t i = 0; i < size; i += 7) bytes[i] = static_cast<char>('a' + i % 26);
        write_text_file(dir / "f.bin", bytes);
        auto file = PaddedFile::read(dir / "f.bin");
        ASSERT_TRUE(file.has_value()) << size;
        EXPECT_EQ(file->bytes(), bytes) << size;
        // The bytes must stay readable through the new owner after a move.
        PaddedFile moved = std::move(*file);
        EXPECT_EQ(moved.bytes(), bytes) << size;
    }
    write_text_file(dir / "empty.bin", "");
    // An empty file is a success with no bytes, unlike a missing one, which gives no value and a
    // reason.
    ASSERT_TRUE(PaddedFile::read(dir / "empty.bin").has_value());
    EXPECT_TRUE(PaddedFile::read(dir / "empty.bin")->bytes().empty());
    std::string error;
    EXPECT_FALSE(PaddedFile::read(dir / "missing.bin", &error).has_value());
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(PaddedFile::read(dir.path()).has_value());
}

TEST(JsonTest, TextFormOfValues)
{
    // Scalars take their Python spelling, so 5.0 keeps its fraction and null becomes "None".
    // Arrays are written as compact JSON instead, with double quotes and no blanks.
    const std::pair<Json, std::string> cases[] = {
        {Json("plain"), "plain"},
        {Json(5), "5"},
        {Json(-3), "-3"},
        {Json(2.5), "2.5"},
        {Json(5.0), "5.0"},
        {Json(0.1), "0.1"},
        {Json(true), "True"},
        {Json(false), "False"},
        {Json(nullptr), "None"},
        {Json::array({1, "a"}), "[1,\"a\"]"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(json_text(value), expected) << value.dump();
}

TEST(JsonTest, FieldAccessNeverThrows)
{
    const Json record = {{"title", "T"}, {"n", 3}};
    EXPECT_EQ(field(record, "title"), "T");
    EXPECT_TRUE(field(record, "missing").is_null());
    // A value that is not an object has no fields, so the answer is null, as for a missing key.
    EXPECT_TRUE(field(Json::array({1}), "title").is_null());
    EXPECT_TRUE(field(Json("text"), "title").is_null());
    EXPECT_EQ(string_field(record, "title"), "T");
    EXPECT_EQ(string_field(record, "n", "fallback"), "fallback"); // not a string
    EXPECT_EQ(string_field(record, "missing", "fb"), "fb");
}

TEST(JsonTest, TruthinessFollowsPython)
{
    // Containers and strings count by being empty or not, whatever they hold, so "0" and [0] are
    // true. NaN is true because it is not equal to zero.
    const std::pair<Json, bool> cases[] = {
        {Json(nullptr), false}, {Json(false), false}, {Json(0), false}, {Json(0.0), false},
        {Json(""), false}, {Json::array(), false}, {Json::object(), false},
        {Json(true), true}, {Json(-1), true}, {Json(0.5), true}, {Json("0"), true},
        {Json::array({0}), true}, {Json{{"a", nullptr}}, true},
        {Json(std::nan("")), true},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(json_truthy(value), expected) << value.dump();
}

} // namespace
} // namespace vel
