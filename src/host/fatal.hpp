#pragma once

#include <string_view>

namespace hk::host {

// Exit status of a fatal error.
inline constexpr int kFatalExitStatus = 101;

// Writes `message` as one line on standard error and ends the process with status 101.
[[noreturn]] void fatal(std::string_view message);

}  // namespace hk::host
