#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace hk::vault {

// Appends two lower-case hexadecimal digits per byte to `out`.
void hex_encode(std::span<const std::uint8_t> bytes, std::string& out);

}  // namespace hk::vault
