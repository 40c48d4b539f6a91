/*
 * Parses, prints and orders semantic versions of the form MAJOR.MINOR.PATCH[-PRE][+BUILD].
 * SemVer::parse splits off the build part at the first '+', then the pre-release part at the first
 * '-' of what remains. It then reads the three core numbers with parse_number and the identifier
 * lists with parse_identifiers, returning the first failure as a message. operator<=> compares the
 * core numbers, then the pre-release and build lists through compare_identifiers, which compares
 * identifier by identifier with compare_identifier. to_string rebuilds the text from the fields,
 * joining identifiers with dots.
 */
#include "updates/semver.hpp"
#include "result.hpp"

#include <algorithm>
#include <charconv>

namespace hk::updates {
namespace {

// An empty string is not digits, so an empty identifier never counts as numeric.
bool is_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
    // Only ASCII letters, digits and hyphens pass. For "1.0.0+a+b" the build text is "a+b", and
    // the second '+' fails here.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

Result<std::uint64_t> parse_number(std::string_view part, std::string_view what) {
    if (part.empty()) return fail("empty " + std::string(what) + " version number");
    if (!is_digits(part)) {
        return fail("invalid " + std::string(what) + " version number: \"" + std::string(part) +
                    "\"");
    }
    // Rejects "01" but accepts a lone "0".
    if (part.size() > 1 && part[0] == '0') {
        return fail("invalid leading zero in " + std::string(what) + " version number: \"" +
                    std::string(part) + "\"");
    }
    std::uint64_t value = 0;
    // Every character is a digit by now, so the only failure left is a value above
    // 18446744073709551615, which from_chars reports as out of range.
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size()) {
        return fail("value of " + std::string(what) +
                    " version number exceeds the 64-bit range: \"" + std::string(part) + "\"");
    }
    return value;
}

// Splits a dot-separated identifier list; numeric pre-release identifiers may not have leading
// zeros, build identifiers may.
Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool pre_release) {
    const std::string what = pre_release ? "pre-release" : "build metadata";
    std::vector<std::string> out;
    std::size_t start = 0;
    // Each pass takes the text up to the next dot. An empty text, or a leading, trailing or
    // doubled dot as in "alpha..1", gives an empty segment and fails.
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view id = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) return fail("empty identifier segment in " + what);
        for (char c : id) {
            if (!is_identifier_char(c)) {
                return fail("unexpected character '" + std::string(1, c) + "' in " + what);
            }
        }
        // Only all-digit pre-release identifiers are checked: "0a" is accepted as alphanumeric,
        // while "007" is refused.
        if (pre_release && id.size() > 1 && id[0] == '0' && is_digits(id)) {
            return fail("invalid leading zero in pre-release identifier \"" + std::string(id) +
                        "\"");
        }
        out.emplace_back(id);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool a_num = is_digits(a);
    const bool b_num = is_digits(b);
    if (a_num && b_num) {
        // Numerically, without converting: strip leading zeros (build identifiers may have them).
        const std::string_view sa =
            std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size()));
        // find_first_not_of returns npos for an all-zero string; clamping it to the size leaves an
        // empty view, so "0" and "000" both strip to empty.
        const std::string_view sb =
            std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size()));
        // Comparing by length first works for any length without overflow; "010" against "9"
        // strips to "10" and "9", which is greater by length.
        if (sa.size() != sb.size()) return sa.size() <=> sb.size();
        if (auto c = sa.compare(sb); c != 0) return c <=> 0;
        // For equal values, the spelling with more leading zeros ranks higher, so "01" > "1".
        return a.size() <=> b.size();
    }
    // A numeric identifier ranks below an alphanumeric one, so "1" < "alpha".
    if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    // A plain byte comparison, in which uppercase sorts before lowercase, so "Beta" < "alpha".
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
    }
    // When all shared identifiers are equal, the longer list is greater: "alpha" < "alpha.1". Two
    // empty lists are equal.
    return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) {
        if (!out.empty()) out += '.';
        out += id;
    }
    return out;
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
    if (text.empty()) return fail("empty string, expected a semver version");
    std::string_view core = text;
    std::string_view build_text;
    std::string_view pre_text;
    bool has_build = false;
    bool has_pre = false;
    // The build part is split off first, so a '-' inside build metadata is not taken as a
    // pre-release marker; "1.0.0+build-5" has no pre-release.
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        build_text = core.substr(plus + 1);
        core = core.substr(0, plus);
        has_build = true;
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        pre_text = core.substr(dash + 1);
        core = core.substr(0, dash);
        has_pre = true;
    }

    std::string_view parts[3];
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = core.find('.', start);
        if (count == 3) return fail("unexpected '.' after patch version number");
        parts[count++] = core.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // count is 1 when there was no dot ("1") and 2 with one dot ("1.2"), and the message names the
    // first missing number.
    if (count < 3) {
        return fail(std::string("unexpected end of input while parsing ") +
                    (count == 1 ? "minor" : "patch") + " version number");
    }

    SemVer v;
    static constexpr std::string_view names[3] = {"major", "minor", "patch"};
    std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto n = parse_number(parts[i], names[i]);
        if (!n) return error_of(n);
        *fields[i] = *n;
    }
    // An empty part after '-' or '+' (e.g. "1.0.0-") fails in parse_identifiers rather than being
    // treated as absent.
    if (has_pre) {
        auto ids = parse_identifiers(pre_text, true);
        if (!ids) return error_of(ids);
        v.pre = std::move(*ids);
    }
    if (has_build) {
        auto ids = parse_identifiers(build_text, false);
        if (!ids) return error_of(ids);
        v.build = std::move(*ids);
    }
    return v;
}

std::string SemVer::to_string() const {
    std::string out =
        std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    // Identifiers are printed as parsed, including any leading zeros in build identifiers, so
    // parsing valid text and calling to_string reproduces that text.
    if (!pre.empty()) out += '-' + join(pre);
    if (!build.empty()) out += '+' + join(build);
    return out;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release without a pre-release part ranks above the same version with one.
    if (a.pre.empty() != b.pre.empty()) {
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    // Here both pre-release lists are empty or both are non-empty.
    if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
    // Build metadata breaks the remaining tie; none ranks below any.
    return compare_identifiers(a.build, b.build);
}

}  // namespace hk::updates
