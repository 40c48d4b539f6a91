/*
 * Runs a job on a thread with a chosen stack size and waits for it, passing the job through
 * pthread's void pointer.
 */
#include "platform/threads.hpp"

#include <pthread.h>

#include "platform/diagnostics.hpp"
#include "result.hpp"

namespace hk::platform {
namespace {

void* run_job(void* job) {
    (*static_cast<const std::function<void()>*>(job))();
    return nullptr;
}

}  // namespace

Result<void> run_on_own_stack(std::size_t stack_size, const char* name,
                              const std::function<void()>& job) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread;
    // Passing the address of `job` holds up because pthread_join below waits for the thread to end
    // before `job` can go away.
    const int rc =
        pthread_create(&thread, &attributes, run_job, const_cast<std::function<void()>*>(&job));
    pthread_attr_destroy(&attributes);
    if (rc != 0) return fail(os_error_text(rc));
    pthread_setname_np(thread, name);
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace hk::platform
