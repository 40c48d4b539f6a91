#include "updates/installer_start.hpp"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>

#include "platform/diagnostics.hpp"

#include "platform/signals.hpp"

extern char** environ;

namespace hk::updates {

std::expected<void, std::string> start_installer(const std::filesystem::path& installer,
                                                 const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    std::string program = installer.string();
    argv.push_back(program.data());
    std::vector<std::string> args = arguments;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    platform::restore_default_signals(attr);
    pid_t pid = 0;
    int rc = 0;
    // A concurrent fork elsewhere may briefly hold the file open for writing (ETXTBSY).
    for (int attempt = 0; attempt < 50; ++attempt) {
        rc = ::posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
        if (rc != ETXTBSY) break;
        ::usleep(10000);
    }
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(platform::os_error_text(rc));
    return {};
}

}  // namespace hk::updates
