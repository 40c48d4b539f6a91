#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "host/app.hpp"
#include "result.hpp"
#include "vault/wiped.hpp"

namespace hk::lib {

// Reads the arguments of one call by their JSON keys. Every reader returns the value or the
// rejection text of that argument: the argument prefix ("invalid args `key` for command `cmd`: ")
// followed by what is wrong. A payload that is not an object has no members.
class ArgReader {
  public:
    explicit ArgReader(const host::Call& call) : call_(call) {}

    // A JSON string.
    Result<std::string> text(std::string_view key) const;
    // Any JSON value, unchanged.
    Result<nlohmann::json> any(std::string_view key) const;
    // A JSON string, or nothing for null or a missing key.
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    // A day as a JSON string "YYYY-MM-DD", or nothing for null or a missing key.
    Result<std::optional<std::string>> optional_day(std::string_view key) const;
    // A JSON integer that fits a signed 64-bit integer.
    Result<std::int64_t> integer(std::string_view key) const;
    // A channel "__CHANNEL__:<id>".
    Result<host::Channel> channel(std::string_view key) const;

    // The registered state of type T for the argument `key` of the call.
    template <class T>
    Result<T*> state(std::string_view key, std::string_view type_name) const {
        if (T* s = call_.app.try_state<T>()) return s;
        return fail("state `" + std::string(type_name) + "` for field `" + std::string(key) +
                    "` of command `" + call_.command + "` was never registered");
    }

    // Nothing, or the rejection of a payload nested deeper than any argument may be. For the
    // commands that copy their whole call into a task: copying recurses once per level.
    Result<void> payload_within_nesting_limit() const;

    // "invalid args `key` for command `cmd`: "
    std::string prefix(std::string_view key) const;

  private:
    // The member `key`: nullptr when missing; an error for a bytes payload.
    Result<const nlohmann::json*> member(std::string_view key) const;
    // The member `key`; its absence is an error too.
    Result<const nlohmann::json*> required(std::string_view key) const;
    Result<std::string> string_value(std::string_view key, const nlohmann::json& value) const;
    std::string missing(std::string_view key) const;
    std::string too_deep(std::string_view key) const;
    std::string wrong_type(std::string_view key, const nlohmann::json& value,
                           std::string_view expected) const;

    const host::Call& call_;
};

// How the JSON reader names an unexpected value: "integer `5`", "string \"x\"", "null", "map"…
std::string describe_json_value(const nlohmann::json& value);

// The name of an argument, as a template argument: Text<"path">.
template <std::size_t N>
struct Key {
    constexpr Key(const char (&text)[N]) { std::copy_n(text, N, chars); }
    constexpr std::string_view view() const { return {chars, N - 1}; }
    char chars[N];
};

// The arguments of a command, declared once as types: one per argument, read in order by
// read_args.
template <Key K, auto Read>
struct Arg {
    static auto read(const ArgReader& args) { return (args.*Read)(K.view()); }
};
template <Key K>
using Text = Arg<K, &ArgReader::text>;
template <Key K>
using Json = Arg<K, &ArgReader::any>;
template <Key K>
using OptionalText = Arg<K, &ArgReader::optional_text>;
template <Key K>
using OptionalDay = Arg<K, &ArgReader::optional_day>;
template <Key K>
using Integer = Arg<K, &ArgReader::integer>;
template <Key K>
using ChannelRef = Arg<K, &ArgReader::channel>;
template <Key K>
struct Password {  // a text that is wiped when the call ends
    static Result<vault::WipedText> read(const ArgReader& args) {
        auto text = args.text(K.view());
        if (!text) return error_of(text);
        return vault::WipedText(std::move(*text));
    }
};
template <class T, Key K, Key TypeName>
struct State {
    static auto read(const ArgReader& args) { return args.state<T>(K.view(), TypeName.view()); }
};

template <class Arg>
using ArgValue = typename decltype(Arg::read(std::declval<const ArgReader&>()))::value_type;

// The values of the arguments `Args`, in order; the first argument that is wrong rejects the
// call, and the result is then empty.
template <class... Args>
std::optional<std::tuple<ArgValue<Args>...>> read_args(const host::Call& call) {
    const ArgReader reader(call);
    bool failed = false;
    const auto read_one = [&]<class Arg>() {
        using Read = decltype(Arg::read(reader));
        if (failed) return Read(std::unexpect);
        Read value = Arg::read(reader);
        if (!value) {
            call.responder.reject_text(value.error());
            failed = true;
        }
        return value;
    };
    // A braced list is evaluated left to right, so the arguments are read in declared order.
    std::tuple<decltype(Args::read(reader))...> read{read_one.template operator()<Args>()...};
    if (failed) return std::nullopt;
    return std::apply(
        [](auto&... value) { return std::tuple<ArgValue<Args>...>(std::move(*value)...); }, read);
}

}  // namespace hk::lib
