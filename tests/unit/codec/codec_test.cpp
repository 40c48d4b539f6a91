/*
 * Pins down the codec functions by example: base64 round trips and the exact error text for every
 * non-canonical input, UTF-8 validation with the index and length it reports, single-sequence
 * decoding, hex appending, and the stored JSON form with byte-ordered keys, minimal escaping and
 * numbers written as parsed. Each test feeds a table of inputs through one function and compares
 * the result or the error string verbatim, so any change to wording or to the order of checks
 * shows up here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/base64.hpp"
#include "codec/hex.hpp"
#include "codec/stored_json.hpp"
#include "codec/utf8.hpp"

namespace hk::codec {
namespace {

// Copies the text byte for byte into a vector, high bytes included, so expected values compare
// directly with what base64_decode returns.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
    const std::pair<std::string_view, std::string_view> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/"},  // the two last alphabet symbols
    };
    // Each vector is checked in both directions. For "f" the 8 input bits fill one symbol and 2
    // bits of a second, and "==" pads the group to four symbols.
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64_encode(bytes_of(plain)), encoded);
        auto decoded = base64_decode(encoded);
        ASSERT_TRUE(decoded) << encoded << ": " << decoded.error();
        EXPECT_EQ(*decoded, bytes_of(plain));
    }
}

// The cases also fix the order of the checks. A bad symbol is reported before a bad length:
// "Zg===" has length 5 yet reports the fifth "=". The length check comes before padding ("Zm9vY").
// The unused-bit check also comes before padding: "Zh" names the "h", while "Zg" reports padding.
TEST(Base64, RefusesEverythingButTheCanonicalForm) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        // characters outside the alphabet, with their byte value and offset
        {"Zm9v YmFy", "Invalid symbol 32, offset 4."},
        {"Zm9vYmFy\n", "Invalid symbol 10, offset 8."},
        {"Zm8-", "Invalid symbol 45, offset 3."},
        {"Zm9_", "Invalid symbol 95, offset 3."},
        {"\xd0\x90QQ=", "Invalid symbol 208, offset 0."},
        // "=" where it may not stand
        {"Zm=v", "Invalid symbol 61, offset 2."},
        {"Zm9v=", "Invalid symbol 61, offset 4."},
        {"Zg===", "Invalid symbol 61, offset 4."},
        {"Z===", "Invalid symbol 61, offset 1."},
        {"====", "Invalid symbol 61, offset 0."},
        // a final group of one symbol
        {"Z", "Invalid input length: 1"},
        {"Zm9vY", "Invalid input length: 5"},
        // unused bits of the last symbol set
        {"Zh==", "Invalid last symbol 104, offset 1."},
        {"Zm9=", "Invalid last symbol 57, offset 2."},
        {"Zh", "Invalid last symbol 104, offset 1."},
        // missing padding
        {"Zg", "Invalid padding"},
        {"Zg=", "Invalid padding"},
        {"Zm8", "Invalid padding"},
    };
    // In "Zh==" the "h" has value 33, binary 100001. Only its top two bits belong to the single
    // decoded byte, so the set low bit makes the form non-canonical, while "g" (32, binary 100000)
    // leaves those bits zero.
    for (const auto& [text, error] : cases) {
        auto decoded = base64_decode(text);
        ASSERT_FALSE(decoded) << text;
        EXPECT_EQ(decoded.error(), error) << text;
    }
}

// Only the success flag is checked; the inputs cover empty text, ASCII, and sequences of one to
// four bytes.
TEST(Utf8, AcceptsWellFormedText) {
    for (std::string_view text : {"", "plain ascii", "Кириллица", "\xe2\x82\xac",
                                  "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf", "\xed\x9f\xbf"}) {
        EXPECT_TRUE(check_utf8(text)) << text;
    }
}

// When the first bytes already rule a sequence out (the overlong, surrogate and too-large cases),
// the error counts 1 byte at the lead byte's index. A valid prefix broken by a non-continuation
// byte reports the prefix length. Text that simply ends mid-sequence gets the separate
// "incomplete" message.
TEST(Utf8, NamesTheInvalidSequenceAndWhereItStarts) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},          // overlong
        {"\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
        {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // surrogate
        {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // > U+10FFFF
        {"x\xc3(", "invalid utf-8 sequence of 1 bytes from index 1"},
        {"\xe2\x82(", "invalid utf-8 sequence of 2 bytes from index 0"},
        {"\xd0\x96\xf0\x9f\x98(", "invalid utf-8 sequence of 3 bytes from index 2"},
        {"a\xc3", "incomplete utf-8 byte sequence from index 1"},
        {"\xe2\x82", "incomplete utf-8 byte sequence from index 0"},
        {"ok\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 2"},
    };
    // In the last invalid case the first two bytes form a complete sequence, so the broken one
    // starts at index 2 and spans the three bytes before the "(".
    for (const auto& [text, error] : cases) {
        auto checked = check_utf8(text);
        ASSERT_FALSE(checked) << error;
        EXPECT_EQ(checked.error(), error);
    }
}

// Each text holds exactly one sequence, so the length read must equal the whole text size.
TEST(Utf8, ReadsTheCodePointOfEachSequence) {
    const std::pair<std::string_view, char32_t> cases[] = {
        {"A", U'A'}, {"\xd0\x96", U'Ж'}, {"\xe2\x80\xaf", U'\u202f'}, {"\xf0\x9f\x98\x80", U'😀'}};
    for (const auto& [text, code_point] : cases) {
        const Utf8Sequence sequence = read_utf8_sequence(text, 0);
        EXPECT_TRUE(sequence.well_formed) << text;
        EXPECT_EQ(sequence.code_point, code_point) << text;
        EXPECT_EQ(sequence.length, text.size()) << text;
    }
}

// The output starts as "p" to show the function appends rather than overwrites. Four bytes add
// eight digits per call, lowercase by default and uppercase when asked.
TEST(HexEncode, AppendsTwoDigitsPerByte) {
    std::string out = "p";
    const std::uint8_t bytes[] = {0x00, 0x0a, 0xff, 0x5c};
    hex_encode(bytes, out);
    EXPECT_EQ(out, "p000aff5c");
    hex_encode(bytes, out, HexDigits::upper);
    EXPECT_EQ(out, "p000aff5c000AFF5C");
}

// Keys compare as raw bytes, so "A" and "Z" precede lowercase keys and "z" precedes "zz". The
// multi-byte "я" comes last because its lead byte is above 0x7F. Objects inside arrays are sorted
// too, while array order stays as given.
TEST(StoredJson, SortsKeysByBytesAtEveryLevel) {
    const auto value = nlohmann::json::parse(
        R"({"name":"x","b":{"zz":1,"z":2,"Z":3},"ab":[{"y":1,"x":2}],"a":null,"я":1,"A":true})");
    EXPECT_EQ(
        to_stored_json(value),
        R"({"A":true,"a":null,"ab":[{"x":2,"y":1}],"b":{"Z":3,"z":2,"zz":1},"name":"x","я":1})");

    // A page-like form object: the same byte order rearranges every one of its keys.
    const auto form = nlohmann::json::parse(
        R"({"name":"N","group":"g","color":"c","glyph":"G","desc":"d","spend":1,"trend":[],"id":"p"})");
    EXPECT_EQ(
        to_stored_json(form),
        R"({"color":"c","desc":"d","glyph":"G","group":"g","id":"p","name":"N","spend":1,"trend":[]})");
}

TEST(StoredJson, EscapesOnlyQuotesBackslashesAndControlCharacters) {
    const std::string text = std::string("q\" b\\ s/ \b\f\n\r\t \x01\x1f\x7f ") + '\0' + " Ж €";
    EXPECT_EQ(to_stored_json(nlohmann::json(text)),
              "\"q\\\" b\\\\ s/ \\b\\f\\n\\r\\t \\u0001\\u001f\x7f \\u0000 Ж €\"");
}

// 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, and 18446744073709551615 is
// the largest 64-bit unsigned value; both survive only if integers are kept as integers. "1.0"
// keeps its fraction, and 1e100 comes back in the library's exponent form.
TEST(StoredJson, KeepsNumbersAsTheReaderGaveThem) {
    const auto value = nlohmann::json::parse(
        R"([0,-7,9007199254740993,18446744073709551615,1.5,1.0,-0.25,1e100])");
    EXPECT_EQ(to_stored_json(value),
              "[0,-7,9007199254740993,18446744073709551615,1.5,1.0,-0.25,1e+100]");
}

}  // namespace
}  // namespace hk::codec
