// The common part of the window test programs: the real start-up and dispatcher with a test page,
// and the test commands that every test page uses besides the real ones:
//   test_report {text}   prints "[page] <text>" on standard output
//   test_quit            ends the application with status 0 from the main loop
#pragma once

#include "host/app.hpp"

namespace hk::window_test {

// Runs the program on `page`. A command goes to `own` first (the program's own test commands),
// then to the shared test commands, then to the real dispatcher.
int run_test_program(const host::AssetTable& page, const host::CommandHandler& own);

}  // namespace hk::window_test
