#include "codec/utf8.hpp"
#include "result.hpp"

#include <cstdint>

namespace hk::codec {
namespace {

struct LeadRule {
    std::size_t length;      // bytes in the whole sequence; 0 for a byte that can't lead
    std::uint8_t second_lo;  // accepted range of the second byte (excludes overlong forms,
    std::uint8_t second_hi;  // surrogates and code points above U+10FFFF)
    std::uint8_t lead_bits;  // the bits of the lead byte that belong to the code point
};

LeadRule rule_for(std::uint8_t lead) {
    if (lead >= 0xc2 && lead <= 0xdf) return {2, 0x80, 0xbf, 0x1f};
    if (lead == 0xe0) return {3, 0xa0, 0xbf, 0x0f};
    if (lead == 0xed) return {3, 0x80, 0x9f, 0x0f};
    if (lead >= 0xe1 && lead <= 0xef) return {3, 0x80, 0xbf, 0x0f};
    if (lead == 0xf0) return {4, 0x90, 0xbf, 0x07};
    if (lead >= 0xf1 && lead <= 0xf3) return {4, 0x80, 0xbf, 0x07};
    if (lead == 0xf4) return {4, 0x80, 0x8f, 0x07};
    return {0, 0, 0, 0};
}

}  // namespace

Utf8Sequence read_utf8_sequence(std::string_view bytes, std::size_t index) {
    const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[index + i]); };
    const std::uint8_t lead = at(0);
    if (lead < 0x80) return {lead, 1, true, false};
    const LeadRule rule = rule_for(lead);
    if (rule.length == 0) return {0, 1, false, false};
    char32_t code_point = lead & rule.lead_bits;
    // `valid` counts the bytes of the sequence that are acceptable so far.
    std::size_t valid = 1;
    while (valid < rule.length && index + valid < bytes.size()) {
        const std::uint8_t b = at(valid);
        const bool ok =
            valid == 1 ? (b >= rule.second_lo && b <= rule.second_hi) : (b >= 0x80 && b <= 0xbf);
        if (!ok) break;
        code_point = (code_point << 6) | (b & 0x3f);
        ++valid;
    }
    if (valid == rule.length) return {code_point, valid, true, false};
    return {0, valid, false, index + valid == bytes.size()};
}

Result<void> check_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Sequence sequence = read_utf8_sequence(bytes, i);
        if (sequence.truncated) {
            return fail("incomplete utf-8 byte sequence from index " + std::to_string(i));
        }
        if (!sequence.well_formed) {
            return fail("invalid utf-8 sequence of " + std::to_string(sequence.length) +
                        " bytes from index " + std::to_string(i));
        }
        i += sequence.length;
    }
    return {};
}

}  // namespace hk::codec
