/*
 * Sets how SIGXFSZ is handled, in this process and in the programs it starts.
 */
#include "platform/signals.hpp"

#include <csignal>

namespace hk::platform {

void ignore_file_size_signal() {
    std::signal(SIGXFSZ, SIG_IGN);
}

void restore_default_signals(posix_spawnattr_t& attributes) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    short flags = 0;
    // The flags already set, such as POSIX_SPAWN_SETSID, are read back and kept, since setflags
    // replaces them all.
    posix_spawnattr_getflags(&attributes, &flags);
    posix_spawnattr_setflags(&attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGDEF));
}

}  // namespace hk::platform
