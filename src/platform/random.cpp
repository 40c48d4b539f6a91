/*
 * Fills a buffer from getrandom, which may return fewer bytes than asked, so it loops until every
 * byte is filled.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "platform/diagnostics.hpp"

namespace hk::platform {

void random_bytes(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // fatal does not return, so a failure never reaches the count below.
            fatal("fatal: the system random generator failed: " + os_error_text(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
}

}  // namespace hk::platform
