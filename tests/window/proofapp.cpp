// The program with the containment test page, the shared test commands (see test_program.hpp)
// and one more:
//   test_observer        answers the address of the test's loopback observer, taken from the
//                        environment variable HK_OBSERVER (the test picks a free port)

#include <cstdlib>
#include <string>

#include "embedded/proof_window_page.hpp"
#include "test_program.hpp"

namespace {

bool test_observer(hk::host::Call& call) {
    if (call.command != "test_observer") return false;
    const char* observer = std::getenv("HK_OBSERVER");
    if (observer == nullptr) {
        call.responder.reject_text("HK_OBSERVER is not set");
        return true;
    }
    call.responder.resolve(std::string(observer));
    return true;
}

}  // namespace

int main() {
    return hk::window_test::run_test_program(hk::embedded::proof_window_page(), test_observer);
}
