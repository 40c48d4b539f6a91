#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "result.hpp"

namespace hk::updates {

// Finds the installer in a downloaded package, by content, and writes it to the new file
// `installer` with mode 0700: an executable (an ELF file, or a script starting with "#!") is the
// installer itself; from a ZIP archive the first entry that is such an executable is extracted.
// Anything else, an MSI package included, is refused with "invalid updater binary format"; an
// archive without an executable with "binary for the current target not found in the archive".
// An archive entry that claims more than `max_entry_bytes` is refused before it is read.
Result<void> write_installer(std::string_view package, const std::filesystem::path& installer,
                             std::uint64_t max_entry_bytes);

}  // namespace hk::updates
