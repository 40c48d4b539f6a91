#include "updates/installer_start.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

extern char** environ;

namespace hk::updates {
namespace {

std::string os_error(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

std::filesystem::path temp_root() {
    const char* dir = std::getenv("TMPDIR");
    if (dir != nullptr && dir[0] == '/') return dir;
    return "/tmp";
}

}  // namespace

std::expected<std::filesystem::path, std::string> start_installer(
    std::string_view installer, const std::vector<std::string>& arguments) {
    std::string folder = (temp_root() / "hoardkit-update-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return std::unexpected(os_error(errno));
    const std::filesystem::path path = std::filesystem::path(folder) / "hoardkit-installer";

    {
        FdCloser out{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700)};
        if (out.fd < 0) return std::unexpected(os_error(errno));
        std::size_t written = 0;
        while (written < installer.size()) {
            const ssize_t n =
                ::write(out.fd, installer.data() + written, installer.size() - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(os_error(errno));
            }
            written += static_cast<std::size_t>(n);
        }
        if (::close(std::exchange(out.fd, -1)) != 0) return std::unexpected(os_error(errno));
    }

    std::vector<char*> argv;
    std::string program = path.string();
    argv.push_back(program.data());
    std::vector<std::string> args = arguments;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int rc = 0;
    // A concurrent fork elsewhere may briefly hold the file open for writing (ETXTBSY).
    for (int attempt = 0; attempt < 50; ++attempt) {
        rc = ::posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
        if (rc != ETXTBSY) break;
        ::usleep(10000);
    }
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(os_error(rc));
    return path;
}

}  // namespace hk::updates
