#include "platform/diagnostics.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hk::platform {
namespace {

void append_escape(std::string& line, const char* format, unsigned value) {
    char escaped[12];  // a backslash, a letter and the hex digits of any unsigned value
    std::snprintf(escaped, sizeof escaped, format, value);
    line += escaped;
}

// Whether this character makes a terminal that lays out both writing directions show the rest of
// the line in another order: the left-to-right, right-to-left and Arabic letter marks, and the
// embeddings, overrides and isolates with their ends.
bool is_direction_mark(gunichar c) {
    return c == 0x200e || c == 0x200f || c == 0x061c || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

// Whether a terminal may act on this character: a C1 control, a line or paragraph separator or a
// direction mark.
bool is_wide_control(gunichar c) {
    return (c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029 || is_direction_mark(c);
}

// `text` with every character that could move the cursor, end the line, reorder it or drive a
// terminal written out visibly: "\r", "\n", other C0 controls and DEL as "\x1b", C1 controls, the
// line and paragraph separators and the direction marks as "\u0085". A tab stays. Bytes that are
// no UTF-8 stay too, except a lone 0x80..0x9f, which some terminals read as a C1 control.
std::string visible(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (byte == '\r') {
                line += "\\r";
            } else if (byte == '\n') {
                line += "\\n";
            } else if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
                append_escape(line, "\\x%02x", byte);
            } else {
                line += static_cast<char>(byte);
            }
            ++i;
            continue;
        }
        const gunichar c =
            g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(text.size() - i));
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            if (byte <= 0x9f) {
                append_escape(line, "\\x%02x", byte);
            } else {
                line += static_cast<char>(byte);
            }
            ++i;
            continue;
        }
        const std::size_t length = g_utf8_skip[byte];
        if (is_wide_control(c)) {
            append_escape(line, "\\u%04x", c);
        } else {
            line.append(text.substr(i, length));
        }
        i += length;
    }
    return line;
}

// Every line goes out visible, so that no text from outside (a page, a feed, a library's error)
// can forge or rewrite a line. One write per line, so that lines of several threads do not
// interleave.
void write_line(std::string_view text) {
    std::string line = visible(text);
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
    write_line(line);
}

void fatal(std::string_view message) {
    std::fflush(stdout);
    write_line(message);
    std::_Exit(kFatalExitStatus);
}

std::string os_error_text(int error_number) {
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) +
           ")";
}

}  // namespace hk::platform
