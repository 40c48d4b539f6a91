// The program with the stress test page, the shared test commands (see test_program.hpp) and one
// more:
//   test_text {n, length, delay_ms}  answers the text "<n>:" followed by `length` letters, at once
//                                    or, with a delay, from a task after that many milliseconds

#include <chrono>
#include <string>
#include <thread>

#include "embedded/stress_window_page.hpp"
#include "lib/args.hpp"
#include "test_program.hpp"

namespace {

bool test_text(hk::host::Call& call) {
    if (call.command != "test_text") return false;
    hk::lib::ArgReader args(call);
    std::string text = std::to_string(args.integer("n").value_or(0)) + ":" +
                       std::string(args.integer("length").value_or(0), 'x');
    std::int64_t delay_ms = args.integer("delay_ms").value_or(0);
    if (delay_ms <= 0) {
        call.responder.resolve(text);
        return true;
    }
    call.app.run_task([responder = call.responder, text = std::move(text), delay_ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        responder.resolve(text);
    });
    return true;
}

}  // namespace

int main() {
    return hk::window_test::run_test_program(hk::embedded::stress_window_page(), test_text);
}
