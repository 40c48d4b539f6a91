#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/app.hpp"

namespace hk::lib {

// Reads the arguments of one call by their JSON keys. Every reader returns the value or the
// rejection text of that argument: the argument prefix ("invalid args `key` for command `cmd`: ")
// followed by what is wrong. A payload that is not an object has no members.
class ArgReader {
  public:
    explicit ArgReader(const host::Call& call) : call_(call) {}

    // A JSON string.
    std::expected<std::string, std::string> text(std::string_view key) const;
    // Any JSON value, unchanged.
    std::expected<nlohmann::json, std::string> any(std::string_view key) const;
    // A JSON string, or nothing for null or a missing key.
    std::expected<std::optional<std::string>, std::string> optional_text(
        std::string_view key) const;
    // A JSON integer that fits a signed 64-bit integer.
    std::expected<std::int64_t, std::string> integer(std::string_view key) const;
    // A channel "__CHANNEL__:<id>".
    std::expected<host::Channel, std::string> channel(std::string_view key) const;

    // The registered state of type T for the argument `key` of the call.
    template <class T>
    std::expected<T*, std::string> state(std::string_view key, std::string_view type_name) const {
        if (T* s = call_.app.try_state<T>()) return s;
        return std::unexpected("state `" + std::string(type_name) + "` for field `" +
                               std::string(key) + "` of command `" + call_.command +
                               "` was never registered");
    }

    // Nothing, or the rejection of a payload nested deeper than any argument may be. For the
    // commands that copy their whole call into a task: copying recurses once per level.
    std::expected<void, std::string> payload_within_nesting_limit() const;

    // "invalid args `key` for command `cmd`: "
    std::string prefix(std::string_view key) const;

  private:
    // The member `key`: nullptr when missing; an error for a bytes payload.
    std::expected<const nlohmann::json*, std::string> member(std::string_view key) const;
    std::string missing(std::string_view key) const;
    std::string too_deep(std::string_view key) const;
    std::string wrong_type(std::string_view key, const nlohmann::json& value,
                           std::string_view expected) const;

    const host::Call& call_;
};

// How the JSON reader names an unexpected value: "integer `5`", "string \"x\"", "null", "map"…
std::string describe_json_value(const nlohmann::json& value);

}  // namespace hk::lib
