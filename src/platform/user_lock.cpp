/*
 * Provides two locks built on flock. UserLock::take finds the lock folder, and take_file opens it
 * through open_private_folder, opens or creates the lock file inside it without following a link,
 * checks its type, owner, links and mode, and only then waits for the lock; the UserLock keeps the
 * descriptor, so the lock lasts as long as the object. While it is held, contents and
 * replace_contents read and rewrite the file's bytes from offset zero. FolderLock::take locks a
 * folder itself and may wait without limit.
 */
#include "platform/user_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/data_dirs.hpp"
#include "platform/diagnostics.hpp"

namespace hk::platform {
namespace {

constexpr const char* kLockFile = "keyring.lock";
// The longest pause between two tries while another process holds the lock.
constexpr std::chrono::milliseconds kLongestPause{50};

// $XDG_RUNTIME_DIR/HoardKit: a folder that lives as long as the user's session, in memory;
// <cache root>/HoardKit where the session has none.
Result<std::filesystem::path> lock_folder() {
    // The runtime folder counts only when it is absolute, exists as a folder and belongs to the
    // effective user; any other value falls back to the cache root.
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

std::unexpected<std::string> lock_error(const std::filesystem::path& file,
                                        const std::string& reason) {
    return fail("Couldn't lock " + file.string() + ": " + reason);
}

// Takes the flock of `file` once no other holder is left, trying again with growing pauses until
// `patience` has passed.
Result<void> lock_within(int file, const std::filesystem::path& path,
                         std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::chrono::milliseconds pause{1};
    while (flock(file, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return lock_error(path, os_error_text(errno));
        const auto now = std::chrono::steady_clock::now();
        // After a failed try at or past the deadline the wait ends; a patience of 0 gives exactly
        // one try and then this error.
        if (now >= deadline) {
            return lock_error(path, "another HoardKit process has held it for " +
                                        std::to_string(patience.count()) + " ms");
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        // Pauses double from 1 ms up to 50 ms (1, 2, 4, 8, 16, 32, 50, 50, ...), and each sleep
        // above is cut to what is left before the deadline, so the last try comes at the deadline
        // itself.
        pause = std::min(pause * 2, kLongestPause);
    }
    return {};
}

}  // namespace

Result<UserLock> UserLock::take(std::chrono::milliseconds patience) {
    auto folder = lock_folder();
    if (!folder) return error_of(folder);
    return take_file(*folder, 1, "Папка блокировки", kLockFile, patience);
}

Result<UserLock> UserLock::take_file(const std::filesystem::path& folder_path, int own_folders,
                                     std::string_view noun, const std::string& file_name,
                                     std::chrono::milliseconds patience) {
    auto folder = open_private_folder(folder_path, own_folders, noun);
    if (!folder) return error_of(folder);
    const auto path = folder_path / file_name;

    // Opening relative to the folder's descriptor keeps the file inside the folder that was
    // checked; O_NOFOLLOW refuses a symbolic link in the file's place.
    Fd file(
        openat(folder->get(), file_name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return lock_error(path, os_error_text(errno));
    struct stat info {};
    if (fstat(file.get(), &info) != 0) return lock_error(path, os_error_text(errno));
    if (!S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        return lock_error(path, os_error_text(EPERM));
    }
    // Another name for the same file would share its mode, which is set below.
    if (info.st_nlink > 1) {
        return fail("Файл блокировки имеет другие жёсткие ссылки: " + path.string());
    }
    // 07777 takes in the setuid, setgid and sticky bits too, so any of them brings a chmod back to
    // 0600; the mode given at creation is also cut by the umask.
    if ((info.st_mode & 07777) != 0600 && fchmod(file.get(), 0600) != 0) {
        return lock_error(path, os_error_text(errno));
    }
    // The lock is taken only after every check, so a refused file is never held.
    if (auto locked = lock_within(file.get(), path, patience); !locked) return error_of(locked);
    return UserLock(std::move(file));
}

Result<std::string> UserLock::contents(std::size_t limit) const {
    std::string text(limit, '\0');
    std::size_t filled = 0;
    // pread reads at offset `filled` without moving the file position, and a return of 0 is the
    // end of the file: with limit 64 and a 10-byte file, the text ends 10 bytes long.
    while (filled < limit) {
        const ssize_t got =
            pread(file_.get(), text.data() + filled, limit - filled, static_cast<off_t>(filled));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(os_error_text(errno));
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);
    return text;
}

Result<void> UserLock::replace_contents(std::string_view text) const {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t put = pwrite(file_.get(), text.data() + written, text.size() - written,
                                   static_cast<off_t>(written));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return fail(os_error_text(errno));
        written += static_cast<std::size_t>(put);
    }
    // Truncating to the new size drops the tail of longer old contents: 20 old bytes rewritten
    // with 8 have bytes 8 to 19 cut off.
    if (ftruncate(file_.get(), static_cast<off_t>(text.size())) != 0) {
        return fail(os_error_text(errno));
    }
    return {};
}

Result<FolderLock> FolderLock::take(const std::filesystem::path& folder,
                                    const std::function<void()>& waiting) {
    Fd opened(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (opened.get() < 0) return lock_error(folder, os_error_text(errno));
    // A first try that does not wait, so that the caller hears of a wait before it begins.
    int flags = LOCK_EX | LOCK_NB;
    while (flock(opened.get(), flags) != 0) {
        if (errno == EINTR) continue;
        // After the first failure flags is LOCK_EX, so `waiting` runs at most once, and a blocking
        // try that fails for any reason other than EINTR is reported.
        if (errno != EWOULDBLOCK || flags == LOCK_EX) {
            return lock_error(folder, os_error_text(errno));
        }
        waiting();
        flags = LOCK_EX;
    }
    return FolderLock(std::move(opened));
}

}  // namespace hk::platform
