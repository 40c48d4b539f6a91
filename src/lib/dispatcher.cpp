#include "lib/dispatcher.hpp"

#include <array>
#include <functional>
#include <tuple>

#include "lib/args.hpp"
#include "lib/context.hpp"
#include "lib/desktop.hpp"
#include "result.hpp"
#include "updates/update_commands.hpp"
#include "vault/vault_state.hpp"
#include "vault/wiped.hpp"

namespace hk::lib {

namespace {

using host::Call;
using vault::VaultState;

// Rejects the call with the error of `value` when it has one; true when it did.
template <class T>
bool rejected(const host::Responder& responder, const Result<T>& value) {
    if (value) return false;
    responder.reject_text(value.error());
    return true;
}

template <class T>
void answer(const host::Responder& responder, const Result<T>& result) {
    if (rejected(responder, result)) return;
    if constexpr (requires { result->serialize(); }) {
        // Results that carry their own JSON text (the status, the listed register).
        responder.resolve_json_text(result->serialize());
    } else {
        responder.resolve(nlohmann::json(*result));
    }
}

void answer(const host::Responder& responder, const Result<void>& result) {
    if (rejected(responder, result)) return;
    responder.resolve(nullptr);
}

// How an argument's value reaches the operation: a wiped password as its text.
template <class T>
const T& pass(const T& value) {
    return value;
}
const std::string& pass(const vault::WipedText& value) {
    return value.str();
}

// Reads the arguments `Args`, calls `operation` with them and answers with its result.
template <class... Args>
void answer_with(Call& call, auto operation) {
    auto args = read_args<Args...>(call);
    if (!args) return;
    std::apply(
        [&](const auto&... value) {
            answer(call.responder, std::invoke(operation, pass(value)...));
        },
        *args);
}

using Vault = State<VaultState, "state", "VaultState">;
using Pending = State<updates::PendingUpdate, "pending", "PendingUpdate">;

// A command of the vault: the vault state, then the arguments `Args` of `Operation`.
template <auto Operation, class... Args>
void vault_command(Call& call) {
    answer_with<Vault, Args...>(call, Operation);
}

// A vault command without arguments that may wait long, run as a task that answers when it ends:
// init_vault waits for another start that is making the vault and on keyring prompts, and the
// window stays responsive meanwhile (its close ends the program at once, the task's thread with
// it). The payload is not read, so it is not copied either.
template <auto Operation>
void vault_task(Call& call) {
    auto args = read_args<Vault>(call);
    if (!args) return;
    auto [state] = *args;
    call.app.run_task(
        [responder = call.responder, state] { answer(responder, std::invoke(Operation, state)); });
}

void app_version_command(Call& call) {
    call.responder.resolve(app_version(call.app));
}

void reveal_path_command(Call& call) {
    answer_with<Text<"path">>(call, reveal_path);
}

void open_in_editor_command(Call& call) {
    answer_with<Text<"path">>(call, open_in_editor);
}

void notify_command(Call& call) {
    answer_with<Text<"title">, Text<"body">, OptionalDay<"day">>(
        call,
        [&](const std::string& title, const std::string& body,
            const std::optional<std::string>& day) { return notify(call.app, title, body, day); });
}

// The update commands run as tasks: the window stays responsive while they wait on the network,
// and the task answers the call when it ends. The task gets a copy of the whole call, so a payload
// too deep to copy is refused first.
template <void (*Task)(const Call&)>
void run_as_task(Call& call) {
    if (rejected(call.responder, ArgReader(call).payload_within_nesting_limit())) return;
    call.app.run_task([call]() { Task(call); });
}

void check_update_task(const Call& call) {
    auto args = read_args<Pending>(call);
    if (!args) return;
    auto [pending] = *args;
    auto answer = updates::check_update(call.app.state<updates::UpdaterConfig>(),
                                        call.app.state<PackageInfo>().version, *pending);
    if (rejected(call.responder, answer)) return;
    call.responder.resolve_json_text(*answer);
}

void install_update_task(const Call& call) {
    auto args = read_args<Pending, ChannelRef<"onProgress">>(call);
    if (!args) return;
    auto& [pending, channel] = *args;
    auto result = updates::install_update(
        *pending, [&](const std::string& message) { channel.send_json_text(message); });
    if (rejected(call.responder, result)) return;
    // The installer runs: end from the main loop, leaving the call unanswered.
    call.app.exit(0);
}

constexpr auto kCommands = std::to_array<Command>({
    {"vault_status", vault_command<&VaultState::vault_status>},
    {"init_vault", vault_task<&VaultState::init_vault>},
    {"unlock_auto", vault_command<&VaultState::unlock_auto>},
    {"unlock_with_password",
     vault_command<&VaultState::unlock_with_password, Password<"password">>},
    {"set_master_password", vault_command<&VaultState::set_master_password, Password<"password">>},
    {"seed", vault_command<&VaultState::seed, Json<"projects">>},
    {"list_projects", vault_command<&VaultState::list_projects>},
    {"add_project", vault_command<&VaultState::add_project, Json<"data">>},
    {"update_project", vault_command<&VaultState::update_project, Text<"id">, Json<"data">>},
    {"delete_project", vault_command<&VaultState::delete_project, Text<"id">>},
    {"add_item",
     vault_command<&VaultState::add_item, Text<"projectId">, Json<"data">, OptionalText<"secret">>},
    {"update_item",
     vault_command<&VaultState::update_item, Integer<"id">, Json<"data">, OptionalText<"secret">>},
    {"delete_item", vault_command<&VaultState::delete_item, Integer<"id">>},
    {"reveal_secret", vault_command<&VaultState::reveal_secret, Integer<"id">>},
    {"app_version", app_version_command},
    {"reveal_path", reveal_path_command},
    {"open_in_editor", open_in_editor_command},
    {"notify", notify_command},
    {"check_update", run_as_task<check_update_task>},
    {"install_update", run_as_task<install_update_task>},
});

}  // namespace

std::span<const Command> command_table() {
    return kCommands;
}

bool command_dispatcher(host::Call& call) {
    for (const Command& command : kCommands) {
        if (command.name == call.command) {
            command.run(call);
            return true;
        }
    }
    return false;
}

}  // namespace hk::lib
