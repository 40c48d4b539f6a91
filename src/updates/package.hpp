#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace hk::updates {

// Finds the installer in a downloaded package, by content: an executable (an ELF file, or a
// script starting with "#!") is the installer itself; from a ZIP archive the first entry that is
// such an executable is extracted. Anything else, an MSI package included, is refused with
// "invalid updater binary format"; an archive without an executable with "binary for the current
// target not found in the archive".
std::expected<std::string, std::string> installer_from_package(std::string_view package);

}  // namespace hk::updates
