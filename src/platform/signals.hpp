#pragma once

#include <spawn.h>

namespace hk::platform {

// Ignores SIGXFSZ for the whole process, so a write past the file-size limit fails with EFBIG
// (SQLite reports it and rolls back) instead of ending the process. Call once at start-up.
void ignore_file_size_signal();

// Lets a program started with `attributes` begin with the default disposition of the signals
// that this process ignores, as it would when started from elsewhere.
void restore_default_signals(posix_spawnattr_t& attributes);

}  // namespace hk::platform
