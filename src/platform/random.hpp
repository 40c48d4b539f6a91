#pragma once

#include <cstdint>
#include <span>

namespace hk::platform {

// Fills `out` from the kernel's random generator (getrandom). A failure of the generator is
// fatal: a report goes to standard error and the process ends with exit status 101.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace hk::platform
