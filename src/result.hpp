#pragma once

#include <expected>
#include <string>
#include <utility>

namespace hk {

// What an operation that can fail answers: its value, or one error text.
template <typename T>
using Result = std::expected<T, std::string>;

// A failure with `text`.
inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected(std::move(text));
}

// Passes the error of a failed result up unchanged; the result gives its text away.
template <typename T>
std::unexpected<std::string> error_of(Result<T>& failed) {
    return std::unexpected(std::move(failed.error()));
}

template <typename T>
std::unexpected<std::string> error_of(const Result<T>& failed) {
    return std::unexpected(failed.error());
}

}  // namespace hk
