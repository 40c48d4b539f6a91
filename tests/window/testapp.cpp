// The program with a test page, the shared test commands (see test_program.hpp) and two more:
//   test_channel {onProgress, count}  sends 0..count-1 on the channel from a task, then answers
//   test_dumps                        answers {"core": [soft, hard], "dumpable": N} of the process

#include <sys/prctl.h>
#include <sys/resource.h>

#include "embedded/window_test_page.hpp"
#include "lib/args.hpp"
#include "test_program.hpp"

namespace {

bool test_channel(hk::host::Call& call) {
    if (call.command != "test_channel") return false;
    hk::lib::ArgReader args(call);
    auto channel = args.channel("onProgress");
    if (!channel) {
        call.responder.reject_text(channel.error());
        return true;
    }
    std::int64_t count = args.integer("count").value_or(0);
    call.app.run_task([channel = *channel, count, responder = call.responder] {
        for (std::int64_t i = 0; i < count; ++i) channel.send({{"event", "chunk"}, {"n", i}});
        responder.resolve("sent");
    });
    return true;
}

bool test_dumps(hk::host::Call& call) {
    if (call.command != "test_dumps") return false;
    rlimit core{};
    getrlimit(RLIMIT_CORE, &core);
    call.responder.resolve(
        {{"dumpable", prctl(PR_GET_DUMPABLE)}, {"core", {core.rlim_cur, core.rlim_max}}});
    return true;
}

}  // namespace

int main() {
    return hk::window_test::run_test_program(
        hk::embedded::window_test_page(),
        [](hk::host::Call& call) { return test_channel(call) || test_dumps(call); });
}
