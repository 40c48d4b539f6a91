/*
 * Runs the real start-up on a test page and passes each command to the program's own handler, then
 * to test_report and test_quit, then to the real dispatcher.
 */
#include "test_program.hpp"

#include <cstdio>
#include <string>

#include "lib/args.hpp"
#include "lib/dispatcher.hpp"
#include "lib/startup.hpp"

namespace hk::window_test {
namespace {

bool shared_test_command(host::Call& call) {
    if (call.command == "test_report") {
        auto text = lib::ArgReader(call).text("text");
        // A text argument that cannot be read is still printed, with the reason, rather than
        // failing the call.
        std::string line = "[page] " + (text ? *text : "rejected: " + text.error()) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        call.responder.resolve(nullptr);
        return true;
    }
    if (call.command == "test_quit") {
        call.app.exit(0);
        return true;
    }
    return false;
}

}  // namespace

int run_test_program(const host::AssetTable& page, const host::CommandHandler& own) {
    int status = lib::run_with(page, [own](host::Call& call) {
        // The first handler returning true takes the command, so a program's own command shadows a
        // shared or real one of the same name.
        return own(call) || shared_test_command(call) || lib::command_dispatcher(call);
    });
    std::fflush(stdout);
    return status;
}

}  // namespace hk::window_test
