/*
 * Checks ListingWriter::append against nlohmann::json: each text is appended inside brackets with
 * two members, and the result must parse to the value a reader gets by setting those members on an
 * object, while non-objects pass through unchanged. Texts the reader rejects must fail with the
 * reader's own parse_error message.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "vault/listing_json.hpp"

namespace hk::vault {
namespace {

using nlohmann::json;

// The values are raw JSON texts, so "true" and "7" must come out as a boolean and a number, as
// expected_listing sets them.
const ListedMember kMembers[] = {{"hasSecret", "true"}, {"id", "7"}};

// What a document reader makes of the same text: the value with the members set on an object.
json expected_listing(std::string_view text) {
    json value = json::parse(text);
    if (value.is_object()) {
        value["hasSecret"] = true;
        value["id"] = 7;
    }
    return value;
}

TEST(ListingWriter, AgreesWithADocumentReader) {
    const std::string_view texts[] = {
        "{}",
        " { } ",
        "[]",
        "null",
        "-1.5e3",
        R"("text with \"quotes\" and \\")",
        R"({"id":1})",
        R"({"a":"\"}","id":{"id":[1,"]"]},"b":"\\","c":"\\\""})",
        R"({"hasSecret":null,"z":{"hasSecret":1}})",
        R"({"a":1,"a":2,"id":3,"id":4})",
        R"({"\u0069d":5,"x":1})",
        R"({"k\"q":1,"m":[{}]})",
        R"({"é":"ж","id":"x","ё":[true,false,null]})",
        "{\n\t\"b\" :\r\n[ 1 , 2 ] ,\"a\":{ } , \"n\" : -0.0 }",
        R"({"emoji":"\ud83d\ude00","zz":"\u0000"})",
        R"({"big":123456789012345678901234567890,"tiny":1e-400})",
    };
    ListingWriter writer;
    for (std::string_view text : texts) {
        // The brackets make the output a one-element array, so listed[0] is the entry and any
        // extra text or stray comma fails the parse.
        std::string out = "[";
        ASSERT_TRUE(writer.append(out, text, kMembers)) << text;
        out += "]";
        // Parsing without exceptions gives a discarded value on bad output, so the assertion can
        // name both input and output.
        const json listed = json::parse(out, nullptr, false);
        ASSERT_FALSE(listed.is_discarded()) << text << " gave " << out;
        EXPECT_EQ(listed[0], expected_listing(text)) << text << " gave " << out;
    }
}

TEST(ListingWriter, RefusesWhatTheReaderRefusesWithItsText) {
    const std::string_view texts[] = {
        "",
        "{",
        "[1,]",
        R"({"a":1,})",
        R"("\x")",
        "01",
        "nul",
        R"({"a" 1})",
        "\"\xff\"",
        R"("\ud800")",
        R"({"a":"\udc00"})",
        "{} {}",
        "\"tab\there\"",
    };
    ListingWriter writer;
    for (std::string_view text : texts) {
        std::string out = "[";
        auto appended = writer.append(out, text, kMembers);
        ASSERT_FALSE(appended) << text << " gave " << out;
        EXPECT_TRUE(appended.error().starts_with("[json.exception.parse_error"))
            << appended.error();
    }
}

}  // namespace
}  // namespace hk::vault
