// The program with the containment test page and two test commands besides the real ones:
//   test_report {text}   prints "[page] <text>" on standard output
//   test_quit            ends the application with status 0 from the main loop

#include <cstdio>
#include <string>

#include "lib/args.hpp"
#include "lib/dispatcher.hpp"
#include "lib/startup.hpp"

namespace hk::embedded {
const host::AssetTable& proof_window_page();
}

namespace {

bool test_commands(hk::host::Call& call) {
    if (call.command == "test_report") {
        std::string line = "[page] " + hk::lib::ArgReader(call).text("text").value_or("?") + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        call.responder.resolve(nullptr);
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
    int status = hk::lib::run_with(hk::embedded::proof_window_page(), test_commands);
    std::fflush(stdout);
    return status;
}
