#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace hk::codec {

enum class HexDigits { lower, upper };

// Appends two hexadecimal digits per byte to `out`, in the order of `bytes`.
void hex_encode(std::span<const std::uint8_t> bytes, std::string& out,
                HexDigits digits = HexDigits::lower);

}  // namespace hk::codec
