#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hk::updates {

// Writes the installer with mode 0700 into a new private temporary folder and starts it directly
// (no shell, in a session of its own so it outlives us) with `arguments`. Returns the installer's
// path once it runs; a failure gives the system's message and " (os error N)".
std::expected<std::filesystem::path, std::string> start_installer(
    std::string_view installer, const std::vector<std::string>& arguments);

}  // namespace hk::updates
