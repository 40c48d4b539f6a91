#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "result.hpp"

namespace hk::codec {

// The UTF-8 sequence that starts at one index of a text.
struct Utf8Sequence {
    char32_t code_point = 0;  // set when `well_formed`
    // The sequence's bytes when well formed; otherwise the length of its maximal invalid prefix.
    std::size_t length = 0;
    bool well_formed = false;
    bool truncated = false;  // the text ends inside a sequence that was acceptable so far
};

// Reads the sequence at `bytes[index]` (index < bytes.size()).
Utf8Sequence read_utf8_sequence(std::string_view bytes, std::size_t index);

// Checks that `bytes` is well-formed UTF-8. The error is either
// "invalid utf-8 sequence of N bytes from index I" (N being the length of the maximal invalid
// prefix at I) or "incomplete utf-8 byte sequence from index I" (the text ends inside a sequence).
Result<void> check_utf8(std::string_view bytes);

}  // namespace hk::codec
