// The program with a test page and three test commands besides the real ones:
//   test_report {text}          prints "[page] <text>" on standard output
//   test_channel {onProgress, count}  sends 0..count-1 on the channel from a task, then answers
//   test_quit                   ends the application with status 0 from the main loop

#include <cstdio>

#include "lib/args.hpp"
#include "lib/dispatcher.hpp"
#include "lib/startup.hpp"

namespace hk::embedded {
const host::AssetTable& window_test_page();
}

namespace {

bool test_commands(hk::host::Call& call) {
    hk::lib::ArgReader args(call);
    if (call.command == "test_report") {
        std::string line = "[page] " + args.text("text").value_or("?") + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        call.responder.resolve(nullptr);
        return true;
    }
    if (call.command == "test_channel") {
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
    if (call.command == "test_quit") {
        call.app.exit(0);
        return true;
    }
    return hk::lib::command_dispatcher(call);
}

}  // namespace

int main() {
    int status = hk::lib::run_with(hk::embedded::window_test_page(), test_commands);
    std::fflush(stdout);
    return status;
}
