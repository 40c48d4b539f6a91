/*
 * Starts a downloaded installer as a detached process in its own session, passing its path as text
 * and the arguments unchanged.
 */
#include "updates/installer_start.hpp"

#include "platform/launch.hpp"

namespace hk::updates {

std::expected<void, std::string> start_installer(const std::filesystem::path& installer,
                                                 const std::vector<std::string>& arguments) {
    return platform::spawn_detached(installer.string(), arguments, {.own_session = true});
}

}  // namespace hk::updates
