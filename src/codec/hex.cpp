/*
 * Appends each byte as two hexadecimal digits, high nibble first, taken from a lower-case or
 * upper-case digit alphabet.
 */
#include "codec/hex.hpp"

namespace hk::codec {

void hex_encode(std::span<const std::uint8_t> bytes, std::string& out, HexDigits digits) {
    const char* alphabet = digits == HexDigits::lower ? "0123456789abcdef" : "0123456789ABCDEF";
    out.reserve(out.size() + bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        out += alphabet[byte >> 4];
        out += alphabet[byte & 0x0f];
    }
}

}  // namespace hk::codec
