#pragma once

#include <string_view>

namespace hk::vault {

// Writes one "[vault] " diagnostic line to standard error. Never pass key material.
void log_line(std::string_view text);

}  // namespace hk::vault
