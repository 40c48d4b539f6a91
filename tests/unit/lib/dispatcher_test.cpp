// The command dispatcher against a real vault in a temporary folder (in-memory credential store).

#include <filesystem>
#include <set>

#include <glib.h>

#include <gtest/gtest.h>

#include "embedded/ui_assets.hpp"
#include "hoardkit_version.hpp"
#include "lib/context.hpp"
#include "lib/dispatcher.hpp"
#include "lib/startup.hpp"
#include "platform/credential_store.hpp"
#include "temp_dir.hpp"
#include "vault/database.hpp"

namespace {

using nlohmann::json;
using namespace hk;

// Each test gets a fresh vault database in its own temporary folder and an app assembled by
// lib::assemble_app with an in-memory credential store, so tests share no state.
class Dispatcher : public testing::Test {
  protected:
    void SetUp() override {
        // A failed open stops the test here, before app_ is built.
        auto conn = vault::open_vault_db_in(folder_.path());
        ASSERT_TRUE(conn) << conn.error();
        host::AppBuilder builder = lib::assemble_app({
            .connection = std::move(*conn),
            .credentials = platform::make_memory_store(),
            .package = lib::build_app_context(embedded::ui_assets())->package,
        });
        app_ = builder.build({});
    }

    // The answer envelope of one call, parsed: {"ok": …} or {"err": …}.
    json call(const std::string& command, json payload = json::object()) {
        return call_with(command, std::move(payload));
    }
    json call_with(const std::string& command, host::Payload payload) {
        return json::parse(raw(command, std::move(payload)));
    }
    // The answer envelope as sent. A command that runs as a task answers through the main loop,
    // which runs until the answer has come, for ten seconds at most.
    std::string raw(const std::string& command, host::Payload payload = json::object()) {
        std::string answer;
        host::Responder responder([&](std::string envelope) { answer = std::move(envelope); });
        host::Call c{command, std::move(payload), *app_, responder, nullptr};
        // A command answered directly fills answer inside dispatch, and the loop below is then
        // skipped.
        app_->dispatch(c);
        bool late = false;
        // The timer sets late so that the blocking iteration below cannot wait forever when no
        // answer comes.
        const guint timer = g_timeout_add_seconds(
            10,
            [](gpointer flag) {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &late);
        while (answer.empty() && !late) g_main_context_iteration(nullptr, TRUE);
        // A fired timer has already removed itself by returning G_SOURCE_REMOVE, so only a pending
        // timer is removed. Removing it also keeps it from writing to late after this frame is
        // gone.
        if (!late) g_source_remove(timer);
        EXPECT_FALSE(answer.empty()) << command << " was not answered";
        return answer;
    }
    // Returns the "ok" value, or null after a recorded failure when the envelope holds an error.
    json ok(const std::string& command, json payload = json::object()) {
        json answer = call(command, std::move(payload));
        EXPECT_TRUE(answer.contains("ok")) << command << ": " << answer.dump();
        return answer.value("ok", json());
    }
    std::string err(const std::string& command, json payload) {
        return err_with(command, std::move(payload));
    }
    // Returns the "err" text, or an empty string after a recorded failure when the answer was not
    // an error.
    std::string err_with(const std::string& command, host::Payload payload) {
        json answer = call_with(command, std::move(payload));
        EXPECT_TRUE(answer.contains("err")) << command << ": " << answer.dump();
        return answer.value("err", json("")).get<std::string>();
    }

    test_support::TempDir folder_;
    std::unique_ptr<host::App> app_;
};

// Builds the opening shared by every argument error, naming the key and the command.
std::string prefix(const std::string& key, const std::string& command) {
    return "invalid args `" + key + "` for command `" + command + "`: ";
}
// The full text for an absent required key.
std::string missing(const std::string& key, const std::string& command) {
    return prefix(key, command) + "command " + command + " missing required key " + key;
}

// Every command with keyed arguments, in reading order, and a payload that satisfies them all.
struct Signature {
    std::string command;
    // The kind is "text", "integer", "any", or "optional" for a key that may be absent.
    std::vector<std::pair<std::string, std::string>> keys;  // key, kind
};
// Keys are listed in the order the dispatcher reads them, which the missing-key test depends on.
const std::vector<Signature> kSignatures = {
    {"unlock_with_password", {{"password", "text"}}},
    {"set_master_password", {{"password", "text"}}},
    {"seed", {{"projects", "any"}}},
    {"add_project", {{"data", "any"}}},
    {"update_project", {{"id", "text"}, {"data", "any"}}},
    {"delete_project", {{"id", "text"}}},
    {"add_item", {{"projectId", "text"}, {"data", "any"}, {"secret", "optional"}}},
    {"update_item", {{"id", "integer"}, {"data", "any"}, {"secret", "optional"}}},
    {"delete_item", {{"id", "integer"}}},
    {"reveal_secret", {{"id", "integer"}}},
    {"reveal_path", {{"path", "text"}}},
    {"open_in_editor", {{"path", "text"}}},
    {"notify", {{"title", "text"}, {"body", "text"}, {"day", "optional"}}},
};

// Returns a value the given kind accepts; "text" and "optional" both take a string.
json valid_value(const std::string& kind) {
    if (kind == "integer") return 1;
    if (kind == "any") return json::object();
    return "x";
}

// Each required key missing in turn (the earlier ones present): that key is the one named; an
// array payload and a bytes payload name the first key.
TEST_F(Dispatcher, MissingKeysArrayAndBytesPayloads) {
    // Keys are added in table order, and before each required key is added the call must name that
    // key. For update_item: {} names id, then {id} names data, and secret is optional, so it is
    // only filled in.
    for (const Signature& sig : kSignatures) {
        json payload = json::object();
        for (const auto& [key, kind] : sig.keys) {
            if (kind != "optional") {
                EXPECT_EQ(err(sig.command, payload), missing(key, sig.command));
            }
            payload[key] = valid_value(kind);
        }
        const std::string& first = sig.keys.front().first;
        // An array payload has no keys, so the first key is reported missing; a bytes payload gets
        // its own message.
        EXPECT_EQ(err(sig.command, json::array({1, 2})), missing(first, sig.command));
        EXPECT_EQ(err_with(sig.command, host::RawBytes{{1, 2, 3}}),
                  prefix(first, sig.command) + "command " + sig.command +
                      " expected a value for key " + first +
                      " but the IPC call used a bytes payload");
    }
}

// Wrong JSON types for each kind; the later arguments are not read.
TEST_F(Dispatcher, WrongTypesAreRejectedWithTheReadersMessage) {
    struct Case {
        std::string command;
        json payload;
        std::string key;
        std::string message;
    };
    // Only the first bad key is reported, even where later keys are also wrong or absent (notify
    // with body 1, update_project without data). 1e3 parses as floating point and shows as 1000.0.
    // 9223372036854775808, one above the largest i64, counts as an invalid value rather than an
    // invalid type.
    const Case cases[] = {
        {"unlock_with_password",
         {{"password", 5}},
         "password",
         "invalid type: integer `5`, expected a string"},
        {"unlock_with_password",
         {{"password", nullptr}},
         "password",
         "invalid type: null, expected a string"},
        {"delete_project", {{"id", 7}}, "id", "invalid type: integer `7`, expected a string"},
        {"delete_item", {{"id", "7"}}, "id", "invalid type: string \"7\", expected i64"},
        {"delete_item", {{"id", 7.0}}, "id", "invalid type: floating point `7.0`, expected i64"},
        {"delete_item",
         {{"id", json::parse("1e3")}},
         "id",
         "invalid type: floating point `1000.0`, expected i64"},
        {"delete_item",
         {{"id", 9223372036854775808ull}},
         "id",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"delete_item", {{"id", true}}, "id", "invalid type: boolean `true`, expected i64"},
        {"delete_item", {{"id", json::array()}}, "id", "invalid type: sequence, expected i64"},
        {"reveal_secret", {{"id", json::object()}}, "id", "invalid type: map, expected i64"},
        {"add_item",
         {{"projectId", "p"}, {"data", json::object()}, {"secret", 42}},
         "secret",
         "invalid type: integer `42`, expected a string"},
        {"update_item",
         {{"id", 1}, {"data", 1}, {"secret", false}},
         "secret",
         "invalid type: boolean `false`, expected a string"},
        {"notify",
         {{"title", json::array()}, {"body", 1}},
         "title",
         "invalid type: sequence, expected a string"},
        {"update_project", {{"id", 1}}, "id", "invalid type: integer `1`, expected a string"},
        {"notify",
         {{"title", "t"}, {"body", "b"}, {"day", 20261113}},
         "day",
         "invalid type: integer `20261113`, expected a string"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(err(c.command, c.payload), prefix(c.key, c.command) + c.message)
            << c.payload.dump();
    }
}

// A reminder's day is a date as the page writes it; anything else is refused before a
// notification could be shown.
TEST_F(Dispatcher, ANotifyDayIsADate) {
    // Each day breaks the exact digits-and-dashes form in one way: another separator or order, a
    // part of the wrong length, a letter, surrounding whitespace, the empty string, or non-ASCII
    // digits.
    for (const char* day : {"13.11.2026", "2026-11-1", "2026-11-013", "2026/11/13", "2026-1x-13",
                            " 2026-11-13", "2026-11-13\n", "", "２０２６-11-13"}) {
        // json(day).dump() quotes and escapes the day, so the newline case appears as \n in the
        // expected message.
        EXPECT_EQ(err("notify", {{"title", "t"}, {"body", "b"}, {"day", day}}),
                  prefix("day", "notify") + "invalid value: string " + json(day).dump() +
                      ", expected a day YYYY-MM-DD");
    }
}

TEST_F(Dispatcher, NamesMatchExactly) {
    // A different case, surrounding whitespace, a prefix, an extra letter and the empty name all
    // miss.
    for (const char* name :
         {"Vault_status", "vault", "vault_status ", " vault_status", "VAULT_STATUS",
          "vault_status\n", "", "list_projectss", "check_updates"}) {
        EXPECT_EQ(err(name, json::object()), std::string("Command ") + name + " not found");
    }
    std::set<std::string_view> names;
    // The table must contain every listed name; it may also hold others.
    for (const auto& command : lib::command_table()) names.insert(command.name);
    for (const char* name :
         {"vault_status", "init_vault", "unlock_auto", "unlock_with_password",
          "set_master_password", "seed", "list_projects", "add_project", "update_project",
          "delete_project", "add_item", "update_item", "delete_item", "reveal_secret",
          "app_version", "reveal_path", "open_in_editor", "notify"}) {
        EXPECT_TRUE(names.contains(name)) << name;
    }
}

// The vault commands reach their operations with the arguments read, and answer in their forms.
TEST_F(Dispatcher, VaultCommandsReachTheirOperations) {
    // Commands without keyed arguments ignore the payload, also an array.
    EXPECT_EQ(raw("vault_status", json::array()),
              R"({"ok":{"initialized":false,"unlocked":false,"has_password":false}})");
    // Before init, list_projects still answers with an empty list, while reveal_secret gets the
    // locked-vault error.
    EXPECT_EQ(ok("list_projects", json::array({1})), json::array());
    EXPECT_EQ(err("reveal_secret", {{"id", 1}}), "Хранилище заблокировано");
    // init_vault leaves the vault unlocked without a master password.
    EXPECT_EQ(raw("init_vault"),
              R"({"ok":{"initialized":true,"unlocked":true,"has_password":false}})");
    EXPECT_EQ(ok("unlock_auto"), json(true));
    EXPECT_EQ(ok("list_projects", json::array()), json::array());

    // add_project with data null reaches the operation, which decides.
    EXPECT_TRUE(call("add_project", {{"data", nullptr}}).contains("err"));
    // The name is sent with surrounding spaces. The returned id is a string and is used as
    // projectId below.
    json id = ok("add_project", {{"data", {{"name", "  Сайт  "}}}});
    ASSERT_TRUE(id.is_string());
    // The unknown "extra" key is ignored; the answer is the new item's integer id.
    json item = ok("add_item", {{"projectId", id},
                                {"data", {{"type", "domain"}, {"name", "a.ru"}}},
                                {"secret", "s3cret"},
                                {"extra", 1}});
    ASSERT_TRUE(item.is_number_integer());
    EXPECT_EQ(ok("reveal_secret", {{"id", item}}), json("s3cret"));

    // No secret and a null secret behave the same.
    json plain = ok("add_item", {{"projectId", id}, {"data", {{"type", "note"}, {"name", "n"}}}});
    json nulled =
        ok("add_item",
           {{"projectId", id}, {"data", {{"type", "note"}, {"name", "m"}}}, {"secret", nullptr}});
    EXPECT_EQ(err("reveal_secret", {{"id", plain}}), "У записи нет секрета");
    EXPECT_EQ(err("reveal_secret", {{"id", nulled}}), "У записи нет секрета");

    // A null secret on update keeps the stored secret, as the next reveal shows.
    EXPECT_EQ(
        ok("update_item",
           {{"id", item}, {"data", {{"type", "domain"}, {"name", "b.ru"}}}, {"secret", nullptr}}),
        json(nullptr));
    EXPECT_EQ(ok("reveal_secret", {{"id", item}}), json("s3cret"));
    // A negative id reaches the operation.
    EXPECT_FALSE(raw("update_item", json{{"id", -1}, {"data", json::object()}})
                     .starts_with(R"({"err":"invalid args)"));
    // The project now holds three items: item, plain and nulled.
    EXPECT_EQ(ok("update_project", {{"id", id}, {"data", {{"id", id}, {"name", "Новое"}}}}),
              json(nullptr));
    json listed = ok("list_projects");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["name"], "Новое");
    EXPECT_EQ(listed[0]["items"].size(), 3u);
    EXPECT_EQ(ok("delete_item", {{"id", plain}}), json(nullptr));
    // Deleting the project answers 2, which matches the two items left after plain was deleted.
    EXPECT_EQ(ok("delete_project", {{"id", id}}), json(2));

    EXPECT_EQ(ok("set_master_password", {{"password", "long enough"}}), json(nullptr));
    // A wrong password answers false, and the status below shows the vault still unlocked, with
    // has_password now true.
    EXPECT_EQ(ok("unlock_with_password", {{"password", "wrong one"}}), json(false));
    EXPECT_EQ(raw("vault_status"),
              R"({"ok":{"initialized":true,"unlocked":true,"has_password":true}})");
    // An empty projects array is accepted and answers null.
    EXPECT_EQ(ok("seed", {{"projects", json::array()}}), json(nullptr));
}

TEST_F(Dispatcher, AppVersion) {
    // A payload that is a bare string is ignored; the answer is kVersion.
    EXPECT_EQ(ok("app_version", "ignored"), json(kVersion));
}

}  // namespace
