#include "lib/args.hpp"

#include <limits>
#include <utility>
#include <vector>

namespace hk::lib {

namespace {

// Copying, storing and answering a JSON value recurse once per level of nesting, so a payload
// nested hundreds of thousands of levels deep would exhaust the stack. The page's records are a
// few levels deep.
constexpr std::size_t kMaxNesting = 512;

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

std::expected<const nlohmann::json*, std::string> ArgReader::member(std::string_view key) const {
    if (std::holds_alternative<host::RawBytes>(call_.payload)) {
        return std::unexpected(prefix(key) + "command " + call_.command +
                               " expected a value for key " + std::string(key) +
                               " but the IPC call used a bytes payload");
    }
    const nlohmann::json& payload = std::get<nlohmann::json>(call_.payload);
    if (!payload.is_object()) return nullptr;
    auto it = payload.find(key);
    return it == payload.end() ? nullptr : &*it;
}

std::expected<const nlohmann::json*, std::string> ArgReader::required(std::string_view key) const {
    auto m = member(key);
    if (m && !*m) return std::unexpected(missing(key));
    return m;
}

std::expected<std::string, std::string> ArgReader::string_value(std::string_view key,
                                                                const nlohmann::json& value) const {
    if (!value.is_string()) return std::unexpected(wrong_type(key, value, "a string"));
    return value.get<std::string>();
}

std::expected<std::string, std::string> ArgReader::text(std::string_view key) const {
    auto m = required(key);
    if (!m) return std::unexpected(m.error());
    return string_value(key, **m);
}

std::expected<nlohmann::json, std::string> ArgReader::any(std::string_view key) const {
    auto m = required(key);
    if (!m) return std::unexpected(m.error());
    if (nested_deeper_than(**m, kMaxNesting)) return std::unexpected(too_deep(key));
    return **m;
}

std::expected<void, std::string> ArgReader::payload_within_nesting_limit() const {
    const auto* payload = std::get_if<nlohmann::json>(&call_.payload);
    if (payload == nullptr) return {};
    if (!payload->is_object()) {
        if (!nested_deeper_than(*payload, kMaxNesting)) return {};
        return std::unexpected("invalid args for command `" + call_.command +
                               "`: the payload is nested deeper than " +
                               std::to_string(kMaxNesting) + " levels");
    }
    for (const auto& [key, value] : payload->items()) {
        if (nested_deeper_than(value, kMaxNesting)) return std::unexpected(too_deep(key));
    }
    return {};
}

std::expected<std::optional<std::string>, std::string> ArgReader::optional_text(
    std::string_view key) const {
    auto m = member(key);
    if (!m) return std::unexpected(m.error());
    if (!*m || (*m)->is_null()) return std::optional<std::string>();
    auto text = string_value(key, **m);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional(std::move(*text));
}

std::expected<std::int64_t, std::string> ArgReader::integer(std::string_view key) const {
    auto m = required(key);
    if (!m) return std::unexpected(m.error());
    const nlohmann::json& v = **m;
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        std::uint64_t u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(u);
        }
        return std::unexpected(prefix(key) + "invalid value: integer `" + v.dump() +
                               "`, expected i64");
    }
    return std::unexpected(wrong_type(key, v, "i64"));
}

std::expected<host::Channel, std::string> ArgReader::channel(std::string_view key) const {
    auto ref = text(key);
    if (!ref) return std::unexpected(ref.error());
    return call_.channel(*ref);
}

}  // namespace hk::lib
