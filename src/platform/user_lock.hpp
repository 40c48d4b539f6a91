#pragma once

#include "platform/fd.hpp"
#include "result.hpp"

namespace hk::platform {

// A lock shared by all of this user's HoardKit processes: an exclusive flock(2) on
// "keyring.lock" in a HoardKit folder of the user's runtime folder ($XDG_RUNTIME_DIR when it is
// an absolute path to a folder of this user), else of the cache root. The folder is made 0700
// and the file 0600, neither through a symbolic link. Two takes in one process exclude each other
// too. Closing the file releases it, and so does the end of the process, so a crash never leaves
// it held.
class UserLock {
  public:
    // Waits until no other holder is left, then holds the lock; the error text when the lock file
    // can't be made or locked.
    static Result<UserLock> take();

  private:
    explicit UserLock(Fd file) : file_(std::move(file)) {}
    Fd file_;
};

}  // namespace hk::platform
