// The program with the containment test page and the shared test commands (see
// test_program.hpp).

#include "test_program.hpp"

namespace hk::embedded {
const host::AssetTable& proof_window_page();
}

int main() {
    return hk::window_test::run_test_program(hk::embedded::proof_window_page(),
                                             [](hk::host::Call&) { return false; });
}
