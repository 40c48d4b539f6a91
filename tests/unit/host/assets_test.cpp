/*
 * Checks the embedded UI asset table against the files in the source tree's ui folder. Each stored
 * stream must decompress to the exact file bytes, lookups must match keys exactly, and the page
 * hashes must list the SHA-256 source of the embedded script. It also checks that the Brotli
 * decoder refuses damaged streams and that policy_with_hashes merges hash sources into a
 * Content-Security-Policy string.
 */
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "embedded/ui_assets.hpp"
#include "host/assets.hpp"

namespace {

using hk::host::AssetTable;

// Reads the file as raw bytes from the folder named by HK_SOURCE_DIR. A file that cannot be opened
// yields an empty string, which then fails the comparison.
std::string read_ui_file(const std::string& name) {
    std::ifstream in(std::string(HK_SOURCE_DIR) + "/ui/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// SHA-256 gives 32 bytes, which EVP_EncodeBlock writes as 44 base64 characters plus a NUL, within
// the 64-byte buffer. The quotes and the "sha256-" prefix bring the total to 53 characters.
std::string sha256_source(const std::string& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    unsigned char b64[64] = {};
    EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

TEST(EmbeddedPage, EachFileDecodesToTheBytesOfTheUiFolder) {
    const AssetTable& table = hk::embedded::ui_assets();
    for (const char* name : {"index.html", "app.js", "styles.css"}) {
        auto bytes = table.get(std::string("/") + name);
        ASSERT_TRUE(bytes) << name;
        EXPECT_EQ(*bytes, read_ui_file(name)) << name;
    }
    // Entries are ordered by key bytes, and there are exactly three.
    ASSERT_EQ(table.entries().size(), 3u);
    EXPECT_EQ(table.entries()[0].key, "/app.js");
    EXPECT_EQ(table.entries()[1].key, "/index.html");
    EXPECT_EQ(table.entries()[2].key, "/styles.css");
}

TEST(EmbeddedPage, KeysMatchExactly) {
    const AssetTable& table = hk::embedded::ui_assets();
    // No normalisation is applied: a different case, a missing or doubled slash, a trailing space
    // or a prefix of a key all miss.
    for (const char* key : {"index.html", "app.js", "/Index.html", "/APP.JS", "/app.js ",
                            "//app.js", "/", "", "/app", "/index.htm"}) {
        EXPECT_FALSE(table.get(key)) << '"' << key << '"';
    }
}

TEST(EmbeddedPage, ScriptHashIsTheDigestOfTheEmbeddedScript) {
    const AssetTable& table = hk::embedded::ui_assets();
    std::string expected = sha256_source(*table.get("/app.js"));
    EXPECT_EQ(expected.size(), 53u);
    // Both keys get the single hash of the embedded script.
    EXPECT_EQ(table.csp_hashes("/index.html"), std::vector<std::string>{expected});
    EXPECT_EQ(table.csp_hashes("/styles.css"), std::vector<std::string>{expected});
}

TEST(Brotli, MalformedOrTruncatedStreamsDecodeToNothing) {
    // Entry 1 is "/index.html" by the key order checked above; its intact stream must decode.
    auto stream = hk::embedded::ui_assets().entries()[1].brotli;
    std::vector<std::uint8_t> bytes(stream.begin(), stream.end());
    EXPECT_TRUE(hk::host::brotli_decode(bytes));

    // The stream must end exactly where the data ends: cutting three bytes or adding one zero byte
    // both fail.
    std::vector<std::uint8_t> truncated(bytes.begin(), bytes.end() - 3);
    EXPECT_FALSE(hk::host::brotli_decode(truncated));
    std::vector<std::uint8_t> trailing = bytes;
    trailing.push_back(0);
    EXPECT_FALSE(hk::host::brotli_decode(trailing));
    std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff};
    EXPECT_FALSE(hk::host::brotli_decode(garbage));

    // A table whose stream is broken serves nothing for that key.
    static const hk::host::EmbeddedAsset entries[] = {{"/x", std::span(garbage)}};
    // A table whose only stream is broken returns nothing for that key rather than partial data.
    AssetTable table(entries, {}, {});
    EXPECT_FALSE(table.get("/x"));
}

// An existing script-src directive gets the hashes appended in place. Without one, "script-src
// 'self'" plus the hashes is added at the end, preceded by "; " only when the base is not empty.
// script-src-elem does not count as script-src.
TEST(Policy, HashSourcesJoinTheScriptDirective) {
    std::vector<std::string> hashes = {"'sha256-A'"};
    struct Case {
        std::string base;
        std::string served;
    };
    const Case cases[] = {
        {"default-src 'self'; img-src 'self' data:",
         "default-src 'self'; img-src 'self' data:; script-src 'self' 'sha256-A'"},
        {"default-src 'self'; script-src 'self'; img-src data:",
         "default-src 'self'; script-src 'self' 'sha256-A'; img-src data:"},
        {"script-src-elem 'none'", "script-src-elem 'none'; script-src 'self' 'sha256-A'"},
        {"", "script-src 'self' 'sha256-A'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hk::host::policy_with_hashes(c.base, hashes), c.served) << c.base;
    }
}

}  // namespace
