#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "platform/fd.hpp"
#include "result.hpp"

namespace hk::platform {

// A lock shared by this user's HoardKit processes that see the same runtime folder: an exclusive
// flock(2) on "keyring.lock" in a HoardKit folder of the user's runtime folder ($XDG_RUNTIME_DIR
// when it is an absolute path to a folder of this user), else of the cache root. The folder is
// made 0700 and the file 0600, neither through a symbolic link; a lock file with other hard links
// is refused before it is changed. Two takes in one process exclude each other too. Closing the
// file releases it, and so does the end of the process, so a crash never leaves it held.
class UserLock {
  public:
    // Holds the lock once no other holder is left, waiting `patience` at most; the error text when
    // the lock file can't be made or locked, or another holder kept it longer.
    static Result<UserLock> take(std::chrono::milliseconds patience);

  private:
    explicit UserLock(Fd file) : file_(std::move(file)) {}
    Fd file_;
};

// An exclusive flock(2) of a folder, shared by every process that uses that folder whatever its
// environment. Two takes in one process exclude each other too. The end of the holder releases it,
// so a crash never leaves it held.
class FolderLock {
  public:
    // Holds the lock once no other holder is left, waiting as long as one keeps it; `waiting` runs
    // once before the wait begins. The error text when the folder can't be opened or locked.
    static Result<FolderLock> take(const std::filesystem::path& folder,
                                   const std::function<void()>& waiting);

  private:
    explicit FolderLock(Fd folder) : folder_(std::move(folder)) {}
    Fd folder_;
};

}  // namespace hk::platform
