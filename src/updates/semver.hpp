#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace hk::updates {

// A semantic version: MAJOR.MINOR.PATCH[-PRE][+BUILD].
// Ordering: major, minor, patch numerically; then the pre-release part (a version without one is
// greater; identifiers compare numerically when both are digits, else by bytes, numeric below
// alphanumeric, the shorter list lower when all shared identifiers are equal); then the build part
// with the same identifier rules, where a version without a build part is lower.
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;
    std::vector<std::string> build;

    static Result<SemVer> parse(std::string_view text);
    std::string to_string() const;

    friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
    friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

}  // namespace hk::updates
