#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/fd.hpp"
#include "result.hpp"

namespace hk::platform {

// A lock shared by this user's HoardKit processes that see the same runtime folder: an exclusive
// flock(2) on "keyring.lock" in a HoardKit folder of the user's runtime folder ($XDG_RUNTIME_DIR
// when it is an absolute path to a folder of this user), else of the cache root. The folder is
// made 0700 and the file 0600, neither through a symbolic link; a lock file with other hard links
// is refused before it is changed. Two takes in one process exclude each other too. Closing the
// file releases it, and so does the end of the process, so a crash never leaves it held. The same
// lock on a file of another private folder may also keep a short record (take_file).
class UserLock {
  public:
    // Holds the lock once no other holder is left, waiting `patience` at most; the error text when
    // the lock file can't be made or locked, or another holder kept it longer.
    static Result<UserLock> take(std::chrono::milliseconds patience);

    // The same lock on the file `file_name` in `folder`, whose last `own_folders` folders are
    // made and checked as open_private_folder does (`noun` names them in its error texts). The
    // holder may keep a short text in the file.
    static Result<UserLock> take_file(const std::filesystem::path& folder, int own_folders,
                                      std::string_view noun, const std::string& file_name,
                                      std::chrono::milliseconds patience);

    // The first `limit` bytes of the locked file.
    Result<std::string> contents(std::size_t limit) const;
    // Makes `text` the whole content of the locked file.
    Result<void> replace_contents(std::string_view text) const;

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
