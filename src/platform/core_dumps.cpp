/*
 * Turns core dumps off in two steps, each returning the errno text on failure; a failed prctl
 * skips the rlimit step.
 */
#include "platform/core_dumps.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>

#include "platform/diagnostics.hpp"
#include "result.hpp"

namespace hk::platform {

Result<void> disable_core_dumps() {
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return fail(os_error_text(errno));
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_CORE, &none) != 0) return fail(os_error_text(errno));
    return {};
}

}  // namespace hk::platform
