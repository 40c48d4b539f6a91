/*
 * Encrypts and decrypts single secrets with AES-256-GCM and derives the key that does it from a
 * password with Argon2id. A sealed secret is the nonce, then the ciphertext, then the tag, all
 * Base64-encoded, so a 5-byte text seals to 12 + 5 + 16 = 33 bytes, or 44 Base64 characters.
 * Decryption splits the same layout apart and also refuses plain text that is not valid UTF-8.
 * Each call builds and frees its own cipher context, so no state is shared between calls.
 */
#include "vault/cipher.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "codec/base64.hpp"
#include "codec/utf8.hpp"
#include "platform/handle.hpp"
#include "platform/random.hpp"
#include "result.hpp"

namespace hk::vault {
namespace {

constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;
// AES-GCM's limit on one message under one nonce: 2^36 bytes (2^32 - 2 blocks, rounded up).
constexpr std::uint64_t kMaxPlainLen = std::uint64_t{1} << 36;
// EVP takes int lengths; longer texts go through in pieces.
constexpr std::size_t kChunk = std::size_t{1} << 30;

// These three together with the 32-byte Key fix the derived key, so changing any of them gives a
// different key for the same password and salt.
constexpr std::uint32_t kArgonPasses = 2;
constexpr std::uint32_t kArgonMemoryKiB = 19456;
constexpr std::uint32_t kArgonLanes = 1;
constexpr std::size_t kMinSaltLen = 8;

// Both a failed tag check and a bad length report this one text, so a caller cannot tell a wrong
// key from damaged data.
constexpr const char* kDecryptFailed = "decrypt failed (wrong key or corrupt data)";

using CipherCtx = platform::Handle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

// Runs EVP_*Update over `len` bytes in int-sized pieces.
template <typename Update>
bool update_all(EVP_CIPHER_CTX* ctx, Update update, std::uint8_t* out, const std::uint8_t* in,
                std::size_t len) {
    std::size_t done = 0;
    while (done < len) {
        // The type of `piece` limits each piece to 2^30 bytes, which fits in an int, so the
        // static_cast below cannot overflow.
        const std::size_t piece = std::min(kChunk, len - done);
        int written = 0;
        if (update(ctx, out + done, &written, in + done, static_cast<int>(piece)) != 1) {
            return false;
        }
        // The loop moves forward by what EVP reports as written, which in GCM mode equals the
        // piece that went in.
        done += static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

std::size_t sealed_size(std::size_t plain_size) {
    return kNonceLen + plain_size + kTagLen;
}

Result<std::string> encrypt_secret(const Key& key, std::string_view plain) {
    std::vector<std::uint8_t> sealed(sealed_size(plain.size()));
    // The nonce is drawn fresh for every call and stored in front of the ciphertext, so two
    // sealings of the same text under one key differ.
    platform::random_bytes(std::span(sealed).first(kNonceLen));
    if (plain.size() > kMaxPlainLen) {
        return fail("encrypt: plain text exceeds the cipher's limit");
    }

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    std::uint8_t* body = sealed.data() + kNonceLen;
    int final_len = 0;
    const bool ok =
        ctx &&
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) == 1 &&
        update_all(ctx.get(), EVP_EncryptUpdate, body,
                   reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()) &&
        EVP_EncryptFinal_ex(ctx.get(), body + plain.size(), &final_len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, body + plain.size()) == 1;
    if (!ok) return fail("encrypt: the cipher failed");
    return codec::base64_encode(sealed);
}

Result<std::string> decrypt_secret(const Key& key, std::string_view encrypted) {
    auto decoded = codec::base64_decode(encrypted);
    if (!decoded) return error_of(decoded);
    const std::vector<std::uint8_t>& sealed = *decoded;
    // Any input that is no longer than the 12-byte nonce is refused before the length arithmetic
    // below, so `rest` cannot wrap around.
    if (sealed.size() <= kNonceLen) return fail("ciphertext too short");
    const std::size_t rest = sealed.size() - kNonceLen;
    if (rest < kTagLen || rest - kTagLen > kMaxPlainLen + kTagLen) {
        return fail(std::string(kDecryptFailed));
    }
    const std::size_t body_len = rest - kTagLen;
    const std::uint8_t* body = sealed.data() + kNonceLen;
    // GCM_SET_TAG takes a writable pointer though it only reads the tag.
    std::uint8_t tag[kTagLen];
    // The tag is taken from the last 16 bytes, so the ciphertext is everything between the nonce
    // and the tag.
    std::copy_n(body + body_len, kTagLen, tag);

    std::string plain(body_len, '\0');
    auto* out = reinterpret_cast<std::uint8_t*>(plain.data());
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int final_len = 0;
    const bool ok =
        ctx &&
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) == 1 &&
        update_all(ctx.get(), EVP_DecryptUpdate, out, body, body_len) &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), out + body_len, &final_len) == 1;
    if (!ok) {
        // Decrypted bytes are wiped before the error is returned, because whatever was written
        // before the tag check failed is not authenticated.
        OPENSSL_cleanse(plain.data(), plain.size());
        return fail(std::string(kDecryptFailed));
    }
    // Because this check runs after decryption succeeds, a correct key can still fail here when
    // the plain text is not UTF-8, and that text is wiped as well.
    if (auto valid = codec::check_utf8(plain); !valid) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return error_of(valid);
    }
    return plain;
}

Result<Key> derive_key(std::string_view password, std::span<const std::uint8_t> salt) {
    if (salt.size() < kMinSaltLen) return fail("salt is too short");
    // argon2id_hash_raw takes the password length as a 32-bit count, so a longer password is
    // refused instead of being cut short.
    if (password.size() > std::numeric_limits<std::uint32_t>::max()) {
        return fail("password is too long");
    }
    Key out{};
    const int rc =
        argon2id_hash_raw(kArgonPasses, kArgonMemoryKiB, kArgonLanes, password.data(),
                          password.size(), salt.data(), salt.size(), out.data(), out.size());
    if (rc != ARGON2_OK) return fail(std::string(argon2_error_message(rc)));
    return out;
}

}  // namespace hk::vault
