/*
 * Writes bytes as lower-case hex text; for example, the byte 0xa7 appends "a7".
 */
#include "vault/hex.hpp"

namespace hk::vault {

void hex_encode(std::span<const std::uint8_t> bytes, std::string& out) {
    constexpr char kDigits[] = "0123456789abcdef";
    out.reserve(out.size() + bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0f];
    }
}

}  // namespace hk::vault
