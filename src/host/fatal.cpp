/*
 * Flushes standard output, writes the message as one line to standard error, then ends the process
 * at once through _Exit.
 */
#include "host/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace hk::host {

void fatal(std::string_view message) {
    std::string line(message);
    line += '\n';
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::_Exit(kFatalExitStatus);
}

}  // namespace hk::host
