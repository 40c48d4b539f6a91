#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "result.hpp"

namespace hk::platform {

// Runs `job` on a new thread named `name` whose stack holds `stack_size` bytes, and waits for it
// to end. When the thread cannot be made: os_error_text of the cause, and `job` has not run.
Result<void> run_on_own_stack(std::size_t stack_size, const char* name,
                              const std::function<void()>& job);

}  // namespace hk::platform
