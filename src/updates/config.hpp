#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hk::updates {

// Where the release feed lives and which key signs its packages.
struct UpdaterConfig {
    std::vector<std::string> endpoints;  // release manifest addresses, tried in this order
    std::string pubkey;  // Base64 of the minisign public key file (comment line + key line)
    std::optional<std::filesystem::path> ca_file;  // extra CA certificate to trust (tests)
};

// The values fixed at build time (CMake cache variables HK_UPDATE_ENDPOINTS, HK_UPDATE_PUBKEY).
UpdaterConfig compiled_updater_config();

}  // namespace hk::updates
