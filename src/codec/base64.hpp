#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace hk::codec {

// Standard alphabet (RFC 4648, section 4) with "=" padding, on one line.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict decoding: only alphabet characters and the canonical final padding are accepted, and
// the unused low bits of the last symbol must be zero. The error texts are shown to the user:
// "Invalid symbol B, offset N.", "Invalid input length: L", "Invalid last symbol B, offset N."
// and "Invalid padding".
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace hk::codec
