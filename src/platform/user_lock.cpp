#include "platform/user_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/data_dirs.hpp"
#include "platform/diagnostics.hpp"

namespace hk::platform {
namespace {

constexpr const char* kLockFile = "keyring.lock";

// $XDG_RUNTIME_DIR/HoardKit: a folder that lives as long as the user's session, in memory;
// <cache root>/HoardKit where the session has none.
Result<std::filesystem::path> lock_folder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) {
        const std::filesystem::path path(runtime);
        struct stat info {};
        if (path.is_absolute() && stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) &&
            info.st_uid == geteuid()) {
            return path / "HoardKit";
        }
    }
    auto cache = cache_root();
    if (!cache) return error_of(cache);
    return *cache / "HoardKit";
}

std::unexpected<std::string> lock_error(const std::filesystem::path& file, int code) {
    return fail("Couldn't lock " + file.string() + ": " + os_error_text(code));
}

}  // namespace

Result<UserLock> UserLock::take() {
    auto folder_path = lock_folder();
    if (!folder_path) return error_of(folder_path);
    auto folder = open_private_folder(*folder_path, 1);
    if (!folder) return error_of(folder);
    const auto path = *folder_path / kLockFile;

    Fd file(openat(folder->get(), kLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return lock_error(path, errno);
    struct stat info {};
    if (fstat(file.get(), &info) != 0) return lock_error(path, errno);
    if (!S_ISREG(info.st_mode) || info.st_uid != geteuid()) return lock_error(path, EPERM);
    if ((info.st_mode & 07777) != 0600 && fchmod(file.get(), 0600) != 0) {
        return lock_error(path, errno);
    }
    while (flock(file.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return lock_error(path, errno);
    }
    return UserLock(std::move(file));
}

}  // namespace hk::platform
