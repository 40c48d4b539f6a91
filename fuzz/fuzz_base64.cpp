// Strict Base64: every byte string survives encode-then-decode, every text that the decoder
// accepts is the canonical encoding of its bytes, and every refusal is one of the four texts with
// the offending byte, position or length of this very input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "check.hpp"
#include "codec/base64.hpp"

namespace {

void check_refusal(std::string_view text, const std::string& error) {
    unsigned value = 0;
    std::size_t offset = 0;
    std::size_t length = 0;
    char dot = 0;
    if (std::sscanf(error.c_str(), "Invalid symbol %u, offset %zu%c", &value, &offset, &dot) == 3 ||
        std::sscanf(error.c_str(), "Invalid last symbol %u, offset %zu%c", &value, &offset, &dot) ==
            3) {
        HK_FUZZ_CHECK(dot == '.');
        HK_FUZZ_CHECK(offset < text.size());
        HK_FUZZ_CHECK(static_cast<unsigned char>(text[offset]) == value);
    } else if (std::sscanf(error.c_str(), "Invalid input length: %zu", &length) == 1) {
        HK_FUZZ_CHECK(length == text.size());
        HK_FUZZ_CHECK(text.size() % 4 == 1);
    } else {
        HK_FUZZ_CHECK(error == "Invalid padding");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string encoded = hk::codec::base64_encode(bytes);
    HK_FUZZ_CHECK(encoded.size() == 4 * ((size + 2) / 3));
    const auto round_trip = hk::codec::base64_decode(encoded);
    HK_FUZZ_CHECK(round_trip.has_value());
    HK_FUZZ_CHECK(round_trip->size() == size &&
                  std::equal(bytes.begin(), bytes.end(), round_trip->begin()));

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto decoded = hk::codec::base64_decode(text);
    if (decoded) {
        HK_FUZZ_CHECK(hk::codec::base64_encode(*decoded) == text);
    } else {
        check_refusal(text, decoded.error());
    }
    return 0;
}
