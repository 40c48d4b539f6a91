#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "result.hpp"
#include "vault/wiped.hpp"

namespace hk::vault {

using Key = WipedBytes<32>;

// Base64 of a fresh 12-byte nonce, the AES-256-GCM ciphertext of `plain` and the 16-byte tag.
Result<std::string> encrypt_secret(const Key& key, std::string_view plain);
// The length in bytes of what encrypt_secret seals of a plain text of `plain_size` bytes, before
// Base64: the nonce, the ciphertext and the tag.
std::size_t sealed_size(std::size_t plain_size);
// The inverse of encrypt_secret; the plain text must be valid UTF-8.
Result<std::string> decrypt_secret(const Key& key, std::string_view encrypted);
// Argon2id (v19, 19456 KiB, 2 passes, parallelism 1) of the password's bytes with `salt`.
Result<Key> derive_key(std::string_view password, std::span<const std::uint8_t> salt);

}  // namespace hk::vault
