#pragma once

#include <string>

#include "result.hpp"

namespace hk::platform {

// Keeps the process's memory (the data key among it) out of core dumps: the process is marked
// not dumpable, which also keeps other processes of the user from reading its memory, and its
// core-file size limit is set to zero, which the processes it starts inherit. On failure:
// os_error_text of the cause.
Result<void> disable_core_dumps();

}  // namespace hk::platform
