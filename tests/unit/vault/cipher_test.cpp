/*
 * Tests encrypt_secret and decrypt_secret, which seal a text under a Key into Base64 and open it
 * again, and derive_key, which turns a password and a salt into a Key. In the cipher tests key_of
 * fills a key with one repeated byte, which is enough to tell two keys apart. Errors are checked
 * by exact text, including those from the Base64 decoder and from the UTF-8 check after
 * decryption.
 */
#include <gtest/gtest.h>

#include "codec/base64.hpp"
#include "codec/hex.hpp"
#include "vault/cipher.hpp"

namespace hk::vault {
namespace {

Key key_of(std::uint8_t fill) {
    Key key;
    key.fill(fill);
    return key;
}

TEST(Cipher, RoundTripsWithAFreshNonceEachTime) {
    const Key key = key_of(7);
    for (std::string_view plain : {"", "пароль-123", "a\0b", "\xf0\x9f\x94\x91 key"}) {
        auto first = encrypt_secret(key, plain);
        auto second = encrypt_secret(key, plain);
        ASSERT_TRUE(first && second);
        // Two seals of the same text under the same key differ, so each call draws a new nonce.
        EXPECT_NE(*first, *second);
        // The sealed form is Base64 of the plain bytes plus 28 more. For the empty text that is 4
        // * ((28 + 0 + 2) / 3) = 40 characters, as checked after the loop.
        EXPECT_EQ(first->size(), 4 * ((28 + plain.size() + 2) / 3));
        EXPECT_EQ(decrypt_secret(key, *first).value(), plain);
        EXPECT_EQ(decrypt_secret(key, *second).value(), plain);
    }
    EXPECT_EQ(encrypt_secret(key, "").value().size(), 40u);
}

TEST(Cipher, RefusesShortDamagedOrForeignTexts) {
    const Key key = key_of(1);
    const std::string sealed = encrypt_secret(key, "secret").value();
    const std::vector<std::uint8_t> raw = codec::base64_decode(sealed).value();
    // Base64 of the first n raw bytes of the sealed "secret".
    const auto encoded_prefix = [&](std::size_t n) {
        return codec::base64_encode(std::span(raw).first(n));
    };

    // Texts of 12 bytes or fewer are refused as too short. Texts of 13 to 27 bytes get as far as
    // decryption and fail there.
    const std::pair<std::string, std::string> cases[] = {
        {"", "ciphertext too short"},
        {encoded_prefix(12), "ciphertext too short"},
        {encoded_prefix(13), "decrypt failed (wrong key or corrupt data)"},
        {encoded_prefix(27), "decrypt failed (wrong key or corrupt data)"},
        {sealed.substr(0, sealed.size() - 1), "Invalid padding"},
        {sealed.substr(0, 5) + " " + sealed.substr(5), "Invalid symbol 32, offset 5."},
        {sealed.substr(0, 8) + "\n" + sealed.substr(8), "Invalid symbol 10, offset 8."},
    };
    // "secret" seals to 28 + 6 = 34 bytes, and 34 mod 3 = 1, so the text ends in "==". Dropping
    // the last character gives a padding error.
    ASSERT_EQ(sealed.back(), '=');
    for (const auto& [text, error] : cases) {
        EXPECT_EQ(decrypt_secret(key, text).error(), error) << text;
    }
    EXPECT_EQ(decrypt_secret(key_of(2), sealed).error(),
              "decrypt failed (wrong key or corrupt data)");
    // Flipping the low bit of any single byte makes decryption fail.
    for (std::size_t i = 0; i < raw.size(); ++i) {
        auto damaged = raw;
        damaged[i] ^= 0x01;
        EXPECT_EQ(decrypt_secret(key, codec::base64_encode(damaged)).error(),
                  "decrypt failed (wrong key or corrupt data)")
            << "byte " << i;
    }
}

TEST(Cipher, PlainTextMustBeUtf8) {
    const Key key = key_of(3);
    // Decryption succeeds, but the result must be UTF-8. A lone 0xff is an invalid sequence, and a
    // lead byte 0xd0 with nothing after it is incomplete; both are reported at index 2.
    EXPECT_EQ(decrypt_secret(key, encrypt_secret(key, "ok\xff").value()).error(),
              "invalid utf-8 sequence of 1 bytes from index 2");
    EXPECT_EQ(decrypt_secret(key, encrypt_secret(key, "ok\xd0").value()).error(),
              "incomplete utf-8 byte sequence from index 2");
}

TEST(DeriveKey, IsArgon2idWithTheFixedParameters) {
    const std::string_view salt_text = "hoardkit-salt-16";
    const std::vector<std::uint8_t> salt(salt_text.begin(), salt_text.end());
    // The same password and salt give the same key, and one trailing space gives a different one.
    const Key first = derive_key("correct horse", salt).value();
    std::string hex;
    codec::hex_encode(first, hex);
    // Argon2id v19, m=19456 KiB, t=2, p=1, 32-byte tag, computed with the reference tool.
    EXPECT_EQ(hex, "6d29d6588c4f41bedde8f489c9ebdb835964d73f1c8693123a111f87aa256691");
    EXPECT_EQ(derive_key("correct horse", salt).value(), first);
    EXPECT_NE(derive_key("correct horse ", salt).value(), first);

    // A 7-byte salt is refused and an 8-byte salt is accepted.
    EXPECT_EQ(derive_key("pw", std::span(salt).first(7)).error(), "salt is too short");
    EXPECT_TRUE(derive_key("pw", std::span(salt).first(8)));
}

}  // namespace
}  // namespace hk::vault
