#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hk::updates {

// How much one request of the update service may bring, and how long it may take in all (on top
// of the HTTP client's connect and stall limits).
struct TransferLimits {
    std::uint64_t max_bytes;
    std::chrono::milliseconds deadline;
};

// The bounds of update traffic: a feed that sends too much, or sends slowly forever, must not
// exhaust memory or disk, nor hold a check or an installation open for the rest of the session.
struct UpdateLimits {
    TransferLimits manifest{.max_bytes = 1ULL << 20, .deadline = std::chrono::minutes(1)};
    TransferLimits package{.max_bytes = 512ULL << 20, .deadline = std::chrono::minutes(5)};
};

// Where the release feed lives and which key signs its packages.
struct UpdaterConfig {
    std::vector<std::string> endpoints;  // release manifest addresses, tried in this order
    std::string pubkey;  // Base64 of the minisign public key file (comment line + key line)
    std::optional<std::filesystem::path> ca_file;  // extra CA certificate to trust (tests)
    UpdateLimits limits;                           // tests shrink them
};

// The values fixed at build time (CMake cache variables HK_UPDATE_ENDPOINTS, HK_UPDATE_PUBKEY).
UpdaterConfig compiled_updater_config();

}  // namespace hk::updates
