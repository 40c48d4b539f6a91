/*
 * Checks SemVer::parse, to_string and the comparison operators. Parsing accepts only full
 * major.minor.patch text with optional pre-release and build parts, and to_string writes it back
 * unchanged.
 */
#include "updates/semver.hpp"

#include <gtest/gtest.h>

namespace hk::updates {
namespace {

// The largest case is the highest 64-bit unsigned value. One more is refused in the next test, so
// each number must fit 64 bits.
TEST(SemVer, ParsesAndWritesBackCanonicalText) {
    const struct {
        const char* text;
        const char* written;
    } cases[] = {
        {"0.1.3", "0.1.3"},
        {"10.20.30", "10.20.30"},
        {"1.0.0-alpha.1", "1.0.0-alpha.1"},
        {"0.2.0+5", "0.2.0+5"},
        {"1.0.0-rc.1+build.007", "1.0.0-rc.1+build.007"},
        {"1.0.0-x-y.0a", "1.0.0-x-y.0a"},
        {"18446744073709551615.0.0", "18446744073709551615.0.0"},
    };
    for (const auto& c : cases) {
        auto v = SemVer::parse(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error();
        EXPECT_EQ(v->to_string(), c.written);
    }
}

TEST(SemVer, RefusesMalformedText) {
    // Leading zeros are refused in the three numbers and in numeric pre-release parts, but
    // "build.007" and "0a" are accepted above. Whitespace, a v prefix and empty parts are refused.
    for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3+",
                             "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", " 1.2.3", "1.2.3 ", "v1.2.3",
                             "1.2.x", "18446744073709551616.0.0", "-1.2.3"}) {
        EXPECT_FALSE(SemVer::parse(text)) << text;
    }
}

TEST(SemVer, OrdersAsReleasesAreRanked) {
    // Each version is strictly greater than the one before.
    const char* ascending[] = {
        "0.1.2",      "0.1.3-alpha",  "0.1.3-alpha.1", "0.1.3-alpha.beta",
        "0.1.3-beta", "0.1.3-beta.2", "0.1.3-beta.11", "0.1.3-rc.1",
        "0.1.3",      "0.1.3+1",      "0.1.3+2",       "0.1.3+10",
        "0.1.3+a",    "0.1.10",       "0.2.0",         "1.0.0",
        "10.0.0",
    };
    for (std::size_t i = 1; i < std::size(ascending); ++i) {
        const auto lower = SemVer::parse(ascending[i - 1]).value();
        const auto higher = SemVer::parse(ascending[i]).value();
        EXPECT_LT(lower, higher) << ascending[i - 1] << " < " << ascending[i];
        EXPECT_GT(higher, lower);
        EXPECT_NE(lower, higher);
    }
    // Equal text with both pre-release and build parts compares equal.
    EXPECT_EQ(SemVer::parse("1.2.3-rc.1+7").value(), SemVer::parse("1.2.3-rc.1+7").value());
}

}  // namespace
}  // namespace hk::updates
