/*
 * Checks how parse_manifest turns an update server's JSON body into a manifest, how
 * download_for_platform then picks its URL and signature, and rfc3339_date on its own. Each test
 * first parses the text with nlohmann::json, so only well-formed JSON reaches the code under test.
 * Results are compared as values or as exact error texts, some only by their start. Parsing and
 * picking a download are separate steps: a manifest can parse and still fail at
 * download_for_platform, as the platform lookup test shows.
 */
#include "updates/manifest.hpp"

#include <gtest/gtest.h>

namespace hk::updates {
namespace {

using nlohmann::json;

TEST(Manifest, ReadsMembers) {
    // The version is written with a leading "vv" and comes back as "0.2.0", so leading v
    // characters are dropped. The unknown member "extra" is ignored rather than refused.
    auto m = parse_manifest(json::parse(R"({
        "version": "vv0.2.0", "notes": "Исправления\nи улучшения", "pub_date": "2025-03-01T00:30:00+03:00",
        "platforms": {"linux-x86_64": {"url": "https://x.example/a", "signature": "c2ln"}},
        "extra": [1, 2]})"));
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->version.to_string(), "0.2.0");
    EXPECT_EQ(m->notes, "Исправления\nи улучшения");
    // Only the calendar date of pub_date is kept, as written: 00:30 at +03:00 is still the
    // previous day in UTC, yet the date stays 2025-03-01.
    EXPECT_EQ(m->date, "2025-03-01");
    auto entry = download_for_platform(*m);
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(entry->url, "https://x.example/a");
    EXPECT_EQ(entry->signature, "c2ln");
}

TEST(Manifest, NameStandsInForVersionAndTopLevelDownloadServesWithoutPlatforms) {
    auto m =
        parse_manifest(json::parse(R"({"name": "1.0.0-beta+3", "url": "u", "signature": "s"})"));
    ASSERT_TRUE(m) << m.error();
    // Without "version", "name" supplies it, and its pre-release and build parts come back
    // unchanged from to_string.
    EXPECT_EQ(m->version.to_string(), "1.0.0-beta+3");
    EXPECT_FALSE(m->notes);
    EXPECT_FALSE(m->date);
    // With no "platforms" member, the top-level url and signature are the download. value() throws
    // if download_for_platform failed, which fails the test.
    EXPECT_EQ(download_for_platform(*m).value().url, "u");
}

TEST(Manifest, RefusesUnusableManifests) {
    const struct {
        const char* body;
        const char* error;
    } cases[] = {
        {R"([])", "invalid type for `release`: array, expected an object"},
        {R"({"url": "u", "signature": "s"})", "missing field `version`"},
        {R"({"version": 2, "url": "u", "signature": "s"})",
         "invalid type for `version`: number, expected a string"},
        {R"({"version": "1.0", "url": "u", "signature": "s"})", "invalid value for `version`: "},
        {R"({"version": "1.0.0", "signature": "s"})",
         "the `url` field was not set on the updater response"},
        {R"({"version": "1.0.0", "url": "u"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version": "1.0.0", "url": "u", "signature": "s", "pub_date": "2025-02-30T00:00:00Z"})",
         "invalid value for `pub_date`: day out of range"},
        {R"({"version": "1.0.0", "platforms": []})",
         "invalid type for `platforms`: array, expected an object"},
        {R"({"version": "1.0.0", "notes": 5, "platforms": {}})",
         "invalid type for `notes`: number, expected a string"},
    };
    for (const auto& c : cases) {
        auto m = parse_manifest(json::parse(c.body));
        ASSERT_FALSE(m) << c.body;
        // Every body is valid JSON but unusable. Errors are compared by their start because some
        // go on with the parser's own reason, such as the version case and the day out of range
        // for February.
        EXPECT_TRUE(m.error().starts_with(c.error)) << c.body << " -> " << m.error();
    }
}

TEST(Manifest, PlatformEntryIsLookedUpByOurKey) {
    // This manifest parses without a top-level url or signature because platforms is present. The
    // linux-x86_64 entry's missing signature only shows when download_for_platform looks it up.
    // The complete windows-x86_64 entry is not used.
    auto m = parse_manifest(json::parse(
        R"({"version": "1.0.0", "platforms": {"windows-x86_64": {"url": "u", "signature": "s"},
            "linux-x86_64": {"url": "u"}}})"));
    ASSERT_TRUE(m);
    EXPECT_EQ(download_for_platform(*m).error(),
              "the `signature` field was not set on the updater response");

    // With no linux-x86_64 entry there is no fallback to another platform's complete entry. The
    // error lists the keys that were tried.
    auto other = parse_manifest(json::parse(
        R"({"version": "1.0.0", "platforms": {"windows-x86_64": {"url": "u", "signature": "s"}}})"));
    ASSERT_TRUE(other);
    EXPECT_EQ(download_for_platform(*other).error(),
              "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response "
              "`platforms` object");
}

// rfc3339_date checks the whole timestamp and returns its date part as written. The cases cover
// leap days by year (2024-02-29 is accepted, 2023-02-29 is not), a leap second of 60, a lowercase
// t or z and a space as separator, fractions only with at least one digit, a required offset with
// two-digit hours, and no trailing text.
TEST(Rfc3339, KeepsTheDateAsWrittenAndChecksTheRest) {
    const struct {
        const char* text;
        const char* date;  // nullptr: refused
    } cases[] = {
        {"2025-03-01T00:30:00+03:00", "2025-03-01"},
        {"2024-12-31T23:59:59-11:30", "2024-12-31"},
        {"2024-02-29t10:00:00.123456Z", "2024-02-29"},
        {"0999-01-01 00:00:00z", "0999-01-01"},
        {"2016-12-31T23:59:60Z", "2016-12-31"},
        {"2023-02-29T00:00:00Z", nullptr},
        {"2025-13-01T00:00:00Z", nullptr},
        {"2025-03-01", nullptr},
        {"2025-03-01T00:30:00", nullptr},
        {"2025-03-01T24:00:00Z", nullptr},
        {"2025-03-01T00:30:00+3:00", nullptr},
        {"2025-03-01T00:30:00.Z", nullptr},
        {"2025-03-01T00:30:00Zjunk", nullptr},
        {"25-03-01T00:30:00Z", nullptr},
    };
    for (const auto& c : cases) {
        auto d = rfc3339_date(c.text);
        if (c.date) {
            ASSERT_TRUE(d) << c.text << ": " << d.error();
            EXPECT_EQ(*d, c.date);
        } else {
            EXPECT_FALSE(d) << c.text;
        }
    }
}

}  // namespace
}  // namespace hk::updates
