/*
 * Checks an update package against a minisign signature with the build's public key; the key and
 * the signature each arrive as Base64 of the whole file text. verify_minisign parses the key file
 * and the four-line signature file, then requires their key ids to match. It verifies the Ed25519
 * signature over the package, or over the package's BLAKE2b-512 digest when the signature is
 * prehashed, and then the global signature over the signature plus the trusted comment. Last, a
 * "version:" field in the trusted comment must name the announced release.
 */
#include "updates/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/base64.hpp"
#include "codec/hex.hpp"
#include "platform/handle.hpp"
#include "result.hpp"

namespace hk::updates {
namespace {

// Sizes in bytes of the raw fields. Each decoded field is checked against them before any memcpy.
constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kPublicKeySize = 32;
constexpr std::size_t kSignatureSize = 64;

using Bytes = std::vector<std::uint8_t>;

// The codec decoder wants canonical padding; key texts are often written without it.
Result<Bytes> decode_base64(std::string_view text) {
    // Example: a 6-character text gets "==" and a 7-character one gets "=".
    std::string padded(text);
    while (padded.size() % 4 != 0) padded += '=';
    return codec::base64_decode(padded);
}

// Splits on LF and drops a CR before it. A final newline adds no empty line, but blank lines
// inside are kept, so line positions stay fixed.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::string key_id_hex(const std::uint8_t* id) {
    // Shown as minisign shows it: the little-endian 64-bit number in upper-case hex.
    std::array<std::uint8_t, kKeyIdSize> big_endian{};
    std::reverse_copy(id, id + kKeyIdSize, big_endian.begin());
    std::string out;
    codec::hex_encode(big_endian, out, codec::HexDigits::upper);
    return out;
}

// Any failure, a key that OpenSSL refuses included, counts as not valid. Ed25519 can't be fed in
// pieces, so the one-shot EVP_DigestVerify is used with no digest given at init.
bool ed25519_verify(const std::array<std::uint8_t, kPublicKeySize>& key, const std::uint8_t* sig,
                    const std::uint8_t* message, std::size_t length) {
    platform::Handle<EVP_PKEY, EVP_PKEY_free> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    platform::Handle<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx) return false;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), sig, kSignatureSize, message, length) == 1;
}

Result<Bytes> blake2b512(std::string_view data) {
    // Sized for the largest digest, then trimmed to the length OpenSSL reports, which is 64 bytes
    // for BLAKE2b-512.
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_blake2b512(), nullptr) !=
        1) {
        return fail("BLAKE2b-512 is not available");
    }
    digest.resize(size);
    return digest;
}

struct PublicKey {
    std::array<std::uint8_t, kKeyIdSize> id{};
    std::array<std::uint8_t, kPublicKeySize> key{};
};

// The decoded file needs an "untrusted comment:" line and a key line. The key line must decode to
// 42 bytes: the tag "Ed", the 8-byte id, then the 32-byte key.
Result<PublicKey> parse_public_key(std::string_view pubkey_b64) {
    const std::string prefix = "failed to decode the updater public key: ";
    auto file = decode_base64(pubkey_b64);
    if (!file) return fail(prefix + file.error());
    const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
    const auto lines = split_lines(text);
    if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) {
        return fail(prefix + "expected a comment line and a key line");
    }
    auto raw = decode_base64(lines[1]);
    if (!raw) return fail(prefix + raw.error());
    if (raw->size() != 2 + kKeyIdSize + kPublicKeySize || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
        return fail(prefix + "not an Ed25519 minisign public key");
    }
    PublicKey key;
    std::memcpy(key.id.data(), raw->data() + 2, kKeyIdSize);
    std::memcpy(key.key.data(), raw->data() + 2 + kKeyIdSize, kPublicKeySize);
    return key;
}

struct Signature {
    bool prehashed = false;
    std::array<std::uint8_t, kKeyIdSize> key_id{};
    std::array<std::uint8_t, kSignatureSize> sig{};
    std::string trusted_comment;
    std::array<std::uint8_t, kSignatureSize> global_sig{};
};

// The second line must decode to 74 bytes: a two-letter tag, the key id and the signature. The tag
// "Ed" means the package itself was signed, and "ED" means its BLAKE2b-512 digest was. The fourth
// line must be the 64-byte global signature.
Result<Signature> parse_signature(std::string_view signature_b64) {
    const auto undecodable = [](const std::string& why) {
        return fail(
            "failed to decode the update signature (" + why +
            "); the `signature` must be the contents of the package's .sig file as a Base64 "
            "string");
    };
    auto file = decode_base64(signature_b64);
    if (!file) return undecodable(file.error());
    const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
    const auto lines = split_lines(text);
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
        !lines[2].starts_with(kTrusted)) {
        return undecodable(
            "expected four lines: comment, signature, trusted comment, global signature");
    }
    auto sig = decode_base64(lines[1]);
    if (!sig) return undecodable(sig.error());
    if (sig->size() != 2 + kKeyIdSize + kSignatureSize || (*sig)[0] != 'E' ||
        ((*sig)[1] != 'd' && (*sig)[1] != 'D')) {
        return undecodable("not an Ed25519 minisign signature");
    }
    auto global = decode_base64(lines[3]);
    if (!global) return undecodable(global.error());
    if (global->size() != kSignatureSize)
        return undecodable("the global signature has the wrong size");

    Signature s;
    s.prehashed = (*sig)[1] == 'D';
    std::memcpy(s.key_id.data(), sig->data() + 2, kKeyIdSize);
    std::memcpy(s.sig.data(), sig->data() + 2 + kKeyIdSize, kSignatureSize);
    s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::memcpy(s.global_sig.data(), global->data(), kSignatureSize);
    return s;
}

}  // namespace

Result<void> verify_minisign(std::string_view data, std::string_view pubkey_b64,
                             std::string_view signature_b64, const SemVer& release) {
    auto key = parse_public_key(pubkey_b64);
    if (!key) return error_of(key);
    auto sig = parse_signature(signature_b64);
    if (!sig) return error_of(sig);

    // Compared before any signature work, so a wrong key gives an error that names both ids.
    if (sig->key_id != key->id) {
        return fail("the update was signed with another key (key id " +
                    key_id_hex(sig->key_id.data()) + ", expected " + key_id_hex(key->id.data()) +
                    ")");
    }

    bool valid = false;
    // For a prehashed signature, the message verified is the 64-byte digest instead of the package
    // bytes.
    if (sig->prehashed) {
        auto digest = blake2b512(data);
        if (!digest) return error_of(digest);
        valid = ed25519_verify(key->key, sig->sig.data(), digest->data(), digest->size());
    } else {
        valid = ed25519_verify(key->key, sig->sig.data(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    }
    if (!valid) {
        return fail(
            std::string("the update package does not match its signature (it was altered or "
                        "signed by another key)"));
    }

    // The global signature covers the 64 signature bytes followed by the trusted comment text,
    // which ties the comment to this signature.
    Bytes covered(sig->sig.begin(), sig->sig.end());
    covered.insert(covered.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
    if (!ed25519_verify(key->key, sig->global_sig.data(), covered.data(), covered.size())) {
        return fail(std::string("the trusted comment of the update signature does not verify"));
    }

    // Trusted comment fields are separated by tabs. Only the first field starting with "version:"
    // is compared, and a comment with no such field passes. Example: in "a\tversion:v2.1.0", the
    // second field is compared as 2.1.0 against the release.
    std::string_view comment = sig->trusted_comment;
    while (true) {
        const std::size_t tab = comment.find('\t');
        const std::string_view field = comment.substr(0, tab);
        if (field.starts_with("version:")) {
            const std::string_view signed_version = field.substr(8);
            std::string_view bare = signed_version;
            while (bare.starts_with('v')) bare.remove_prefix(1);
            const auto parsed = SemVer::parse(bare);
            // A signed version that fails to parse is treated as a mismatch.
            if (!parsed || *parsed != release) {
                return fail(
                    "The update was signed for version " + std::string(signed_version) +
                    " but the update endpoint announced version " + release.to_string() +
                    ". The endpoint response may have been tampered with to force installing a "
                    "different release.");
            }
            break;
        }
        if (tab == std::string_view::npos) break;
        comment.remove_prefix(tab + 1);
    }
    return {};
}

}  // namespace hk::updates
