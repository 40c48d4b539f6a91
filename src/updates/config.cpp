#include "updates/config.hpp"

#include <string_view>

#include "updates/build_config.hpp"

namespace hk::updates {
namespace {

// Both values come from the build (see CMakeLists.txt); endpoints are separated by ";".
constexpr std::string_view kEndpoints = HK_UPDATE_ENDPOINTS;
constexpr std::string_view kPubkey = HK_UPDATE_PUBKEY;

}  // namespace

UpdaterConfig compiled_updater_config() {
    UpdaterConfig config;
    std::size_t start = 0;
    while (start <= kEndpoints.size()) {
        const std::size_t end = std::min(kEndpoints.find(';', start), kEndpoints.size());
        if (end > start) config.endpoints.emplace_back(kEndpoints.substr(start, end - start));
        start = end + 1;
    }
    config.pubkey = std::string(kPubkey);
    return config;
}

}  // namespace hk::updates
