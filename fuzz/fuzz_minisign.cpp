// The minisign signature reader: a signature file of any content (as the feed's Base64 text, or
// as the decoded file) is refused with a text unless it really signs the data; a genuine signature
// over fuzzer-chosen data and trusted comment verifies exactly when the comment names no other
// version, and fails once one byte of the data changes. The key id is checked, and the public key
// file is read from fuzzer input too.
#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "codec/base64.hpp"
#include "platform/handle.hpp"
#include "updates/minisign.hpp"
#include "updates/semver.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::array<std::uint8_t, 8> kKeyId = {1, 2, 3, 4, 5, 6, 7, 8};

using PkeyPtr = hk::platform::Handle<EVP_PKEY, EVP_PKEY_free>;

EVP_PKEY* signing_key() {
    static const PkeyPtr key = [] {
        std::array<std::uint8_t, 32> seed{};
        for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(3 * i);
        return PkeyPtr(
            EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    }();
    return key.get();
}

Bytes sign(std::span<const std::uint8_t> message) {
    hk::platform::Handle<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
    Bytes sig(64);
    std::size_t size = sig.size();
    HK_FUZZ_CHECK(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, signing_key()) == 1);
    HK_FUZZ_CHECK(EVP_DigestSign(ctx.get(), sig.data(), &size, message.data(), message.size()) ==
                  1);
    return sig;
}

std::string b64(std::span<const std::uint8_t> bytes) {
    return hk::codec::base64_encode(bytes);
}
std::string b64(std::string_view text) {
    return b64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

const std::string& public_key_b64() {
    static const std::string text = [] {
        std::array<std::uint8_t, 32> raw{};
        std::size_t size = raw.size();
        EVP_PKEY_get_raw_public_key(signing_key(), raw.data(), &size);
        Bytes blob = {'E', 'd'};
        blob.insert(blob.end(), kKeyId.begin(), kKeyId.end());
        blob.insert(blob.end(), raw.begin(), raw.end());
        return b64("untrusted comment: minisign public key 0807060504030201\n" + b64(blob) + "\n");
    }();
    return text;
}

const hk::updates::SemVer& release() {
    static const hk::updates::SemVer version = *hk::updates::SemVer::parse("0.2.0");
    return version;
}

std::string signature_file(std::string_view data, std::string_view comment) {
    Bytes blob = {'E', 'd'};
    blob.insert(blob.end(), kKeyId.begin(), kKeyId.end());
    const Bytes sig = sign(as_bytes(data));
    blob.insert(blob.end(), sig.begin(), sig.end());
    Bytes covered = sig;
    covered.insert(covered.end(), comment.begin(), comment.end());
    return "untrusted comment: signature from minisign secret key\n" + b64(blob) +
           "\ntrusted comment: " + std::string(comment) + "\n" + b64(sign(covered)) + "\n";
}

// Whether the trusted comment's first "version:" field (tab-separated) names another release.
bool names_other_version(std::string_view comment) {
    while (true) {
        const std::size_t tab = comment.find('\t');
        const std::string_view field = comment.substr(0, tab);
        if (field.starts_with("version:")) {
            std::string_view version = field.substr(8);
            while (version.starts_with('v')) version.remove_prefix(1);
            const auto parsed = hk::updates::SemVer::parse(version);
            return !parsed || *parsed != release();
        }
        if (tab == std::string_view::npos) return false;
        comment.remove_prefix(tab + 1);
    }
}

void check_genuine(std::string_view input) {
    // The input is "<trusted comment>\n<data>".
    const std::size_t newline = input.find('\n');
    if (newline == std::string_view::npos) return;
    const std::string_view comment = input.substr(0, newline);
    if (comment.find('\r') != std::string_view::npos) return;  // a line break would end the line
    const std::string data(input.substr(newline + 1));
    const std::string sig_b64 = b64(signature_file(data, comment));

    const auto verdict = hk::updates::verify_minisign(data, public_key_b64(), sig_b64, release());
    if (names_other_version(comment)) {
        HK_FUZZ_CHECK(!verdict &&
                      verdict.error().starts_with("The update was signed for version "));
    } else {
        HK_FUZZ_CHECK(verdict.has_value());
    }
    std::string altered = data;
    altered.push_back('\0');
    altered[altered.size() / 2] ^= 0x20;
    const auto tampered =
        hk::updates::verify_minisign(altered, public_key_b64(), sig_b64, release());
    HK_FUZZ_CHECK(!tampered && !tampered.error().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string_view package = "package bytes";
    switch (data[0] % 4) {
        case 0: {  // the feed's signature text as it arrives
            const auto verdict =
                hk::updates::verify_minisign(package, public_key_b64(), input, release());
            HK_FUZZ_CHECK(!verdict && !verdict.error().empty());
            break;
        }
        case 1: {  // the decoded signature file
            const auto verdict =
                hk::updates::verify_minisign(package, public_key_b64(), b64(input), release());
            HK_FUZZ_CHECK(!verdict && !verdict.error().empty());
            break;
        }
        case 2: {  // a public key file of any content
            const std::string sig_b64 = b64(signature_file(package, "timestamp:1"));
            const auto verdict =
                hk::updates::verify_minisign(package, b64(input), sig_b64, release());
            HK_FUZZ_CHECK(verdict || !verdict.error().empty());
            break;
        }
        default:
            check_genuine(input);
            break;
    }
    return 0;
}
