/*
 * Implements ArgReader's readers over one call's payload. member finds a key in an object payload;
 * a bytes payload is an error, and a non-object payload has no members. required turns a missing
 * key into the "missing required key" rejection. The typed readers build on those two, and every
 * rejection starts with prefix(key). Depth is measured without recursion by nested_deeper_than, so
 * the check cannot exhaust the stack itself. any and payload_within_nesting_limit run that check
 * before anything copies the value.
 */
#include "lib/args.hpp"
#include "result.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <vector>

namespace hk::lib {

namespace {

// Copying, storing and answering a JSON value recurse once per level of nesting, so a payload
// nested hundreds of thousands of levels deep would exhaust the stack. The page's records are a
// few levels deep.
constexpr std::size_t kMaxNesting = 512;

// Walks the value with an explicit stack of (node, depth) pairs, with the root at depth 1. Scalars
// are skipped before the depth test, so only arrays and objects count as levels. With limit 2,
// [[1]] passes because the 1 at depth 3 is a scalar, but [[[]]] fails because its inner empty
// array sits at depth 3. The walk stops at the first container past the limit.
bool nested_deeper_than(const nlohmann::json& value, std::size_t limit) {
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) continue;
        if (depth > limit) return true;
        for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
    }
    return false;
}

}  // namespace

// Strings go through dump(), so they keep their JSON quotes and escapes. Signed and unsigned
// integers are both named "integer".
std::string describe_json_value(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return "boolean `" + value.dump() + "`";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case nlohmann::json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case nlohmann::json::value_t::string:
            return "string " + value.dump();
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::string ArgReader::prefix(std::string_view key) const {
    return "invalid args `" + std::string(key) + "` for command `" + call_.command + "`: ";
}

std::string ArgReader::missing(std::string_view key) const {
    return prefix(key) + "command " + call_.command + " missing required key " + std::string(key);
}

std::string ArgReader::too_deep(std::string_view key) const {
    return prefix(key) + "the value is nested deeper than " + std::to_string(kMaxNesting) +
           " levels";
}

std::string ArgReader::wrong_type(std::string_view key, const nlohmann::json& value,
                                  std::string_view expected) const {
    return prefix(key) + "invalid type: " + describe_json_value(value) + ", expected " +
           std::string(expected);
}

// A bytes payload is an error rather than a missing key, so the optional readers reject it too
// instead of reading nothing. A JSON payload that is not an object gives nullptr for every key,
// just as a missing key does.
Result<const nlohmann::json*> ArgReader::member(std::string_view key) const {
    if (std::holds_alternative<host::RawBytes>(call_.payload)) {
        return fail(prefix(key) + "command " + call_.command + " expected a value for key " +
                    std::string(key) + " but the IPC call used a bytes payload");
    }
    const nlohmann::json& payload = std::get<nlohmann::json>(call_.payload);
    if (!payload.is_object()) return nullptr;
    auto it = payload.find(key);
    return it == payload.end() ? nullptr : &*it;
}

Result<const nlohmann::json*> ArgReader::required(std::string_view key) const {
    auto m = member(key);
    // Only a found-but-absent member becomes "missing"; an error from member passes through
    // unchanged.
    if (m && !*m) return fail(missing(key));
    return m;
}

Result<std::string> ArgReader::string_value(std::string_view key,
                                            const nlohmann::json& value) const {
    if (!value.is_string()) return fail(wrong_type(key, value, "a string"));
    return value.get<std::string>();
}

Result<std::string> ArgReader::text(std::string_view key) const {
    auto m = required(key);
    if (!m) return error_of(m);
    return string_value(key, **m);
}

Result<nlohmann::json> ArgReader::any(std::string_view key) const {
    auto m = required(key);
    if (!m) return error_of(m);
    // Checked before returning, because the return copies the value and copying recurses once per
    // level.
    if (nested_deeper_than(**m, kMaxNesting)) return fail(too_deep(key));
    return **m;
}

// In an object payload each member is checked on its own and named in the rejection. The object
// itself is not counted, so a member may reach exactly kMaxNesting levels. A non-object payload is
// checked as a whole, and a bytes payload always passes.
Result<void> ArgReader::payload_within_nesting_limit() const {
    const auto* payload = std::get_if<nlohmann::json>(&call_.payload);
    if (payload == nullptr) return {};
    if (!payload->is_object()) {
        if (!nested_deeper_than(*payload, kMaxNesting)) return {};
        return fail("invalid args for command `" + call_.command +
                    "`: the payload is nested deeper than " + std::to_string(kMaxNesting) +
                    " levels");
    }
    for (const auto& [key, value] : payload->items()) {
        if (nested_deeper_than(value, kMaxNesting)) return fail(too_deep(key));
    }
    return {};
}

Result<std::optional<std::string>> ArgReader::optional_text(std::string_view key) const {
    auto m = member(key);
    if (!m) return error_of(m);
    // Null counts as absent; any other non-string value is rejected by string_value.
    if (!*m || (*m)->is_null()) return std::optional<std::string>();
    auto text = string_value(key, **m);
    if (!text) return error_of(text);
    return std::optional(std::move(*text));
}

Result<std::optional<std::string>> ArgReader::optional_day(std::string_view key) const {
    auto text = optional_text(key);
    // Errors and absent values are returned unchanged; only a present string is checked.
    if (!text || !*text) return text;
    const std::string& day = **text;
    const auto digit_at = [&](std::size_t i) { return day[i] >= '0' && day[i] <= '9'; };
    // Only the shape is checked, digits and hyphens by position, not the calendar, so month 13 or
    // day 99 passes. describe_json_value then shows the text quoted as a JSON string.
    const bool well_formed =
        day.size() == 10 && day[4] == '-' && day[7] == '-' &&
        std::ranges::all_of(std::array<std::size_t, 8>{0, 1, 2, 3, 5, 6, 8, 9}, digit_at);
    if (!well_formed) {
        return fail(prefix(key) + "invalid value: " + describe_json_value(day) +
                    ", expected a day YYYY-MM-DD");
    }
    return text;
}

Result<std::int64_t> ArgReader::integer(std::string_view key) const {
    auto m = required(key);
    if (!m) return error_of(m);
    const nlohmann::json& v = **m;
    // is_number_integer is also true for unsigned values, hence the exclusion. An unsigned value
    // is accepted up to the int64 maximum: 9223372036854775807 passes, and 9223372036854775808
    // gets "expected i64". A float such as 5.0 is not an integer here, so it is rejected as the
    // wrong type.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        std::uint64_t u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(u);
        }
        return fail(prefix(key) + "invalid value: integer `" + v.dump() + "`, expected i64");
    }
    return fail(wrong_type(key, v, "i64"));
}

// The reference is read as a required string first; whatever call_.channel returns for it is
// returned as is.
Result<host::Channel> ArgReader::channel(std::string_view key) const {
    auto ref = text(key);
    if (!ref) return error_of(ref);
    return call_.channel(*ref);
}

}  // namespace hk::lib
