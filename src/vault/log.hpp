#pragma once

#include <string_view>

#include "platform/diagnostics.hpp"

namespace hk::vault {

// Writes one "[vault] " diagnostic line to standard error. Never pass key material.
inline void log_line(std::string_view text) {
    platform::diagnostic("vault", text);
}

}  // namespace hk::vault
