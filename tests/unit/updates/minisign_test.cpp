/*
 * Runs verify_minisign against signatures made by the minisign command-line tool through the
 * MinisignKey helper. The cases cover both signing modes, altered data, a foreign key, a rewritten
 * trusted comment, the version named in that comment and undecodable input. The fixture makes one
 * temporary folder and two key pairs once per suite, and each test then signs data_ again. Public
 * keys and signatures go in as Base64 of the whole .pub and .minisig files. The last test checks
 * the compiled-in updater configuration.
 */
#include "updates/minisign.hpp"

#include <gtest/gtest.h>

#include "minisign_tool.hpp"
#include "updates/config.hpp"

namespace hk::updates {
namespace {

class Minisign : public ::testing::Test {
  protected:
    // Built once per suite rather than per test, so the key generation runs only twice.
    static void SetUpTestSuite() {
        dir_ = new test_support::TempDir();
        key_ = new test_support::MinisignKey(dir_->path() / "ours");
        other_ = new test_support::MinisignKey(dir_->path() / "other");
    }
    // The keys are deleted before the TempDir, whose destructor then removes the folder holding
    // their files.
    static void TearDownTestSuite() {
        delete other_;
        delete key_;
        delete dir_;
    }

    // Only for versions the test knows are valid: value() throws on a parse failure, which fails
    // the test.
    static SemVer v(const char* text) { return SemVer::parse(text).value(); }

    inline static test_support::TempDir* dir_ = nullptr;
    inline static test_support::MinisignKey* key_ = nullptr;
    inline static test_support::MinisignKey* other_ = nullptr;
    const std::string data_ = "#!/bin/sh\necho installer\n";
};

TEST_F(Minisign, AcceptsPrehashedAndLegacySignatures) {
    for (bool legacy : {false, true}) {
        // Legacy mode signs the data itself and the default mode signs its hash. Both use the same
        // key, and verify_minisign has to accept either.
        const auto sig = key_->sign(data_, "timestamp:1\tfile:pkg", legacy);
        auto ok = verify_minisign(data_, key_->pubkey_b64(), sig, v("0.2.0"));
        EXPECT_TRUE(ok) << (legacy ? "legacy: " : "prehashed: ") << ok.error();
    }
}

TEST_F(Minisign, RefusesAlteredDataAndOtherKeys) {
    const auto sig = key_->sign(data_, "timestamp:1");
    // Appending a single byte is enough to break the data signature, and the error has a fixed
    // text.
    auto tampered = verify_minisign(data_ + "x", key_->pubkey_b64(), sig, v("0.2.0"));
    ASSERT_FALSE(tampered);
    EXPECT_EQ(tampered.error(),
              "the update package does not match its signature (it was altered or signed by "
              "another key)");

    // A signature made by other_ is refused by its key id rather than as altered data. The message
    // goes on with the ids, so only its start is compared.
    auto foreign = verify_minisign(data_, key_->pubkey_b64(), other_->sign(data_, "t"), v("0.2.0"));
    ASSERT_FALSE(foreign);
    EXPECT_TRUE(foreign.error().starts_with("the update was signed with another key (key id "))
        << foreign.error();
}

TEST_F(Minisign, ChecksTheGlobalSignatureOverTheTrustedComment) {
    // Rewrite the trusted comment in the signature file; the data signature stays valid.
    key_->sign(data_, "version:0.2.0");
    // sign() leaves the signature file in the key's folder. Reading it back lets the test edit the
    // trusted comment while the data signature stays intact.
    auto file = test_support::read_file(dir_->path() / "ours" / "payload.bin.minisig");
    const auto at = file.find("version:0.2.0");
    ASSERT_NE(at, std::string::npos);
    // 13 is the length of "version:0.2.0", so the file keeps its size. The announced version is
    // moved to 0.3.0 as well, so only the global signature over the comment can fail.
    file.replace(at, 13, "version:0.3.0");
    auto ok = verify_minisign(data_, key_->pubkey_b64(), test_support::base64(file), v("0.3.0"));
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error(), "the trusted comment of the update signature does not verify");
}

TEST_F(Minisign, SignedVersionMustBeTheAnnouncedOne) {
    // The version field may sit among other tab-separated fields and may carry a leading v.
    EXPECT_TRUE(verify_minisign(data_, key_->pubkey_b64(),
                                key_->sign(data_, "timestamp:1\tversion:0.2.0\tfile:x"),
                                v("0.2.0")));
    EXPECT_TRUE(verify_minisign(data_, key_->pubkey_b64(), key_->sign(data_, "version:v0.2.0"),
                                v("0.2.0")));
    auto other = verify_minisign(data_, key_->pubkey_b64(),
                                 key_->sign(data_, "timestamp:1\tversion:0.1.9"), v("0.2.0"));
    ASSERT_FALSE(other);
    // On a mismatch the message names both the signed and the announced version.
    EXPECT_EQ(other.error(),
              "The update was signed for version 0.1.9 but the update endpoint announced version "
              "0.2.0. The endpoint response may have been tampered with to force installing a "
              "different release.");
    // "version:" only counts as a whole field.
    EXPECT_TRUE(verify_minisign(data_, key_->pubkey_b64(), key_->sign(data_, "note version:0.1.9"),
                                v("0.2.0")));
}

TEST_F(Minisign, ReportsUndecodableSignatures) {
    // Covers text that is not Base64, Base64 of a file with one line only, and an empty string.
    for (const std::string& sig :
         {std::string("not base64!"), test_support::base64("just one line\n"), std::string("")}) {
        auto ok = verify_minisign(data_, key_->pubkey_b64(), sig, v("0.2.0"));
        ASSERT_FALSE(ok);
        // The decoder's own reason sits between a fixed start and a fixed end, so only those two
        // are checked.
        EXPECT_TRUE(ok.error().starts_with("failed to decode the update signature ("))
            << ok.error();
        EXPECT_TRUE(ok.error().ends_with(
            "the `signature` must be the contents of the package's .sig file as a Base64 string"));
    }
}

TEST_F(Minisign, CompiledPublicKeyIsAUsableKeyOfItsOwn) {
    // The built-in public key must decode into a real key. A test signature then fails on the key
    // id, not on decoding.
    const auto config = compiled_updater_config();
    // Unpadded Base64 is accepted as well.
    std::string unpadded = config.pubkey;
    while (unpadded.ends_with('=')) unpadded.pop_back();
    for (const auto& pubkey : {config.pubkey, unpadded}) {
        auto ok = verify_minisign(data_, pubkey, key_->sign(data_, "t"), v("0.2.0"));
        ASSERT_FALSE(ok);
        EXPECT_TRUE(ok.error().starts_with("the update was signed with another key")) << ok.error();
    }
    // The configuration lists exactly two endpoints, each using HTTPS.
    ASSERT_EQ(config.endpoints.size(), 2u);
    for (const auto& e : config.endpoints) EXPECT_TRUE(e.starts_with("https://")) << e;
}

}  // namespace
}  // namespace hk::updates
