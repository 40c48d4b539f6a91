#include "platform/diagnostics.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hk::platform {
namespace {

// One write per line, so that lines of several threads do not interleave.
void write_line(std::string line) {
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

void diagnostic(std::string_view tag, std::string_view text) {
    std::string line = "[";
    line += tag;
    line += "] ";
    line += text;
    write_line(std::move(line));
}

void fatal(std::string_view message) {
    std::fflush(stdout);
    write_line(std::string(message));
    std::_Exit(kFatalExitStatus);
}

std::string os_error_text(int error_number) {
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) +
           ")";
}

}  // namespace hk::platform
