#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace hk::codec {

// Checks that `bytes` is well-formed UTF-8. The error is either
// "invalid utf-8 sequence of N bytes from index I" (N being the length of the maximal invalid
// prefix at I) or "incomplete utf-8 byte sequence from index I" (the text ends inside a sequence).
std::expected<void, std::string> check_utf8(std::string_view bytes);

}  // namespace hk::codec
