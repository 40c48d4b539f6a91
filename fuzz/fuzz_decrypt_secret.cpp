// Secret decryption: any text is either refused with one of the documented texts, chosen by what
// the text decodes to, or decrypts to valid UTF-8; any byte string encrypts to a text of the
// documented length that decrypts back to it (or, for invalid UTF-8, to the UTF-8 check's refusal);
// and a sealed text with any byte changed, or opened under another key, is refused.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "check.hpp"
#include "codec/base64.hpp"
#include "codec/utf8.hpp"
#include "vault/cipher.hpp"

namespace {

using hk::vault::Key;

constexpr std::string_view kDecryptFailed = "decrypt failed (wrong key or corrupt data)";

Key make_key(std::uint8_t seed) {
    Key key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + 7 * i);
    return key;
}
const Key kKey = make_key(1);
const Key kOtherKey = make_key(2);

bool is_base64_refusal(const std::string& error) {
    return error.starts_with("Invalid symbol ") || error.starts_with("Invalid input length: ") ||
           error.starts_with("Invalid last symbol ") || error == "Invalid padding";
}

void check_arbitrary_text(std::string_view text) {
    const auto plain = hk::vault::decrypt_secret(kKey, text);
    const auto decoded = hk::codec::base64_decode(text);
    if (!decoded) {
        HK_FUZZ_CHECK(!plain && plain.error() == decoded.error());
        HK_FUZZ_CHECK(is_base64_refusal(plain.error()));
    } else if (decoded->size() <= 12) {
        HK_FUZZ_CHECK(!plain && plain.error() == "ciphertext too short");
    } else if (!plain) {
        // A text that authenticates can still hold bytes that are no UTF-8.
        HK_FUZZ_CHECK(plain.error() == kDecryptFailed ||
                      (decoded->size() >= 28 &&
                       (plain.error().starts_with("invalid utf-8 sequence of ") ||
                        plain.error().starts_with("incomplete utf-8 byte sequence from index "))));
    } else {
        HK_FUZZ_CHECK(decoded->size() >= 28 && hk::codec::check_utf8(*plain).has_value());
    }
}

void check_round_trip(std::string_view plain) {
    const auto sealed = hk::vault::encrypt_secret(kKey, plain);
    HK_FUZZ_CHECK(sealed.has_value());
    HK_FUZZ_CHECK(sealed->size() == 4 * ((28 + plain.size() + 2) / 3));
    const auto opened = hk::vault::decrypt_secret(kKey, *sealed);
    if (const auto valid = hk::codec::check_utf8(plain); valid) {
        HK_FUZZ_CHECK(opened.has_value() && *opened == plain);
    } else {
        HK_FUZZ_CHECK(!opened && opened.error() == valid.error());
    }
    const auto wrong_key = hk::vault::decrypt_secret(kOtherKey, *sealed);
    HK_FUZZ_CHECK(!wrong_key && wrong_key.error() == kDecryptFailed);
}

void check_tampering(std::span<const std::uint8_t> edit) {
    const auto sealed = hk::vault::encrypt_secret(kKey, "пароль-123");
    HK_FUZZ_CHECK(sealed.has_value());
    auto bytes = hk::codec::base64_decode(*sealed);
    HK_FUZZ_CHECK(bytes.has_value());
    const std::size_t position = (edit[0] | (edit[1] << 8)) % bytes->size();
    const std::uint8_t flip = edit[2] == 0 ? 1 : edit[2];
    (*bytes)[position] ^= flip;
    const auto opened = hk::vault::decrypt_secret(kKey, hk::codec::base64_encode(*bytes));
    HK_FUZZ_CHECK(!opened && opened.error() == kDecryptFailed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0:
            check_arbitrary_text(rest);
            break;
        case 1:
            check_round_trip(rest);
            break;
        default:
            if (rest.size() >= 3) check_tampering(std::span(data + 1, 3));
            break;
    }
    return 0;
}
