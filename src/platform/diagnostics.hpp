#pragma once

// What the program writes on standard error: diagnostic lines, the report of a fatal error, and
// the system's text for an error number. Every line is written visibly: control characters that
// could end or rewrite a line on a terminal appear as escapes ("\r", "\n", "\x1b", "\u0085",
// "\u2028"); a tab, other text and bytes that are no UTF-8 stay as they are, except a lone byte
// 0x80..0x9f ("\x85").

#include <string>
#include <string_view>

namespace hk::platform {

// Exit status of a fatal error.
inline constexpr int kFatalExitStatus = 101;

// Writes "[<tag>] <text>" as one line on standard error. Never pass key material.
void diagnostic(std::string_view tag, std::string_view text);

// Writes `message` as one line on standard error and ends the process with status 101.
[[noreturn]] void fatal(std::string_view message);

// The system's text for an error number: strerror + " (os error N)".
std::string os_error_text(int error_number);

}  // namespace hk::platform
