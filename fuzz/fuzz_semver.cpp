// Semantic versions: a parsed version writes out as text that parses back to an equal version and
// writes out the same again; the ordering is a total order (antisymmetric and transitive) over up
// to three versions taken from the input's lines.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "updates/semver.hpp"

namespace {

using hk::updates::SemVer;

std::optional<SemVer> parse_and_check(std::string_view text) {
    auto parsed = SemVer::parse(text);
    if (!parsed) {
        HK_FUZZ_CHECK(!parsed.error().empty());
        return std::nullopt;
    }
    const std::string written = parsed->to_string();
    const auto reparsed = SemVer::parse(written);
    HK_FUZZ_CHECK(reparsed.has_value());
    HK_FUZZ_CHECK((*reparsed <=> *parsed) == 0);
    HK_FUZZ_CHECK(reparsed->to_string() == written);
    HK_FUZZ_CHECK((*parsed <=> *parsed) == 0);
    return *parsed;
}

std::strong_ordering reversed(std::strong_ordering order) {
    return order == 0 ? std::strong_ordering::equal
                      : (order < 0 ? std::strong_ordering::greater : std::strong_ordering::less);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::vector<SemVer> versions;
    for (int i = 0; i < 3 && !rest.empty(); ++i) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (auto version = parse_and_check(line)) {
            versions.push_back(std::move(*version));
        }
    }
    for (const auto& a : versions) {
        for (const auto& b : versions) {
            HK_FUZZ_CHECK((a <=> b) == reversed(b <=> a));
            for (const auto& c : versions) {
                if ((a <=> b) <= 0 && (b <=> c) <= 0) {
                    HK_FUZZ_CHECK((a <=> c) <= 0);
                }
            }
        }
    }
    return 0;
}
