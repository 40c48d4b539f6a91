#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace hk::updates {

// Starts the installer file `installer` (mode 0700, in a private folder) directly (no shell, in a
// session of its own so it outlives us) with `arguments`. A failure gives the system's message and
// " (os error N)".
std::expected<void, std::string> start_installer(const std::filesystem::path& installer,
                                                 const std::vector<std::string>& arguments);

}  // namespace hk::updates
