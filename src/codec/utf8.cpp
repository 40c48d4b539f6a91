#include "codec/utf8.hpp"

#include <cstdint>

namespace hk::codec {
namespace {

struct LeadRule {
    int length;              // bytes in the whole sequence; 0 for a byte that can't lead
    std::uint8_t second_lo;  // accepted range of the second byte (excludes overlong forms,
    std::uint8_t second_hi;  // surrogates and code points above U+10FFFF)
};

LeadRule rule_for(std::uint8_t lead) {
    if (lead >= 0xc2 && lead <= 0xdf) return {2, 0x80, 0xbf};
    if (lead == 0xe0) return {3, 0xa0, 0xbf};
    if (lead == 0xed) return {3, 0x80, 0x9f};
    if (lead >= 0xe1 && lead <= 0xef) return {3, 0x80, 0xbf};
    if (lead == 0xf0) return {4, 0x90, 0xbf};
    if (lead >= 0xf1 && lead <= 0xf3) return {4, 0x80, 0xbf};
    if (lead == 0xf4) return {4, 0x80, 0x8f};
    return {0, 0, 0};
}

}  // namespace

std::expected<void, std::string> check_utf8(std::string_view bytes) {
    const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = at(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const LeadRule rule = rule_for(lead);
        // `valid` counts the bytes of the sequence that are acceptable so far.
        int valid = 1;
        if (rule.length != 0) {
            while (valid < rule.length && i + valid < bytes.size()) {
                const std::uint8_t b = at(i + valid);
                const bool ok = valid == 1 ? (b >= rule.second_lo && b <= rule.second_hi)
                                           : (b >= 0x80 && b <= 0xbf);
                if (!ok) break;
                ++valid;
            }
            if (valid == rule.length) {
                i += valid;
                continue;
            }
            if (i + valid == bytes.size()) {
                return std::unexpected("incomplete utf-8 byte sequence from index " +
                                       std::to_string(i));
            }
        }
        return std::unexpected("invalid utf-8 sequence of " + std::to_string(valid) +
                               " bytes from index " + std::to_string(i));
    }
    return {};
}

}  // namespace hk::codec
