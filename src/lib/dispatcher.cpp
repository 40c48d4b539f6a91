#include "lib/dispatcher.hpp"

#include <array>

#include "lib/args.hpp"
#include "lib/context.hpp"
#include "lib/desktop.hpp"
#include "updates/update_commands.hpp"
#include "vault/vault_state.hpp"
#include "vault/wiped.hpp"

namespace hk::lib {

namespace {

using host::Call;
using vault::VaultState;

// Rejects the call with the error of `value` when it has one; true when it did.
template <class T>
bool rejected(const Call& call, const std::expected<T, std::string>& value) {
    if (value) return false;
    call.responder.reject_text(value.error());
    return true;
}

std::expected<VaultState*, std::string> vault_state(const ArgReader& args) {
    return args.state<VaultState>("state", "VaultState");
}

template <class T>
void answer(const Call& call, const std::expected<T, std::string>& result) {
    if (rejected(call, result)) return;
    if constexpr (requires { result->serialize(); }) {
        // Results that carry their own JSON text (the status, the listed register).
        call.responder.resolve_json_text(result->serialize());
    } else {
        call.responder.resolve(nlohmann::json(*result));
    }
}

void answer(const Call& call, const std::expected<void, std::string>& result) {
    if (rejected(call, result)) return;
    call.responder.resolve(nullptr);
}

// Commands whose only argument is the vault state.
template <auto Operation>
void vault_only(Call& call) {
    ArgReader args(call);
    auto state = vault_state(args);
    if (rejected(call, state)) return;
    answer(call, ((*state)->*Operation)());
}

// Commands with the vault state and one text.
template <auto Operation>
void vault_and_text(Call& call, std::string_view key) {
    ArgReader args(call);
    auto state = vault_state(args);
    if (rejected(call, state)) return;
    auto text = args.text(key);
    if (rejected(call, text)) return;
    answer(call, ((*state)->*Operation)(*text));
}

// Commands with the vault state and the typed password, which is wiped when the call ends.
template <auto Operation>
void vault_and_password(Call& call) {
    ArgReader args(call);
    auto state = vault_state(args);
    if (rejected(call, state)) return;
    auto text = args.text("password");
    if (rejected(call, text)) return;
    const vault::WipedText password(std::move(*text));
    answer(call, ((*state)->*Operation)(password.str()));
}

// Commands with the vault state and one integer id.
template <auto Operation>
void vault_and_id(Call& call) {
    ArgReader args(call);
    auto state = vault_state(args);
    if (rejected(call, state)) return;
    auto id = args.integer("id");
    if (rejected(call, id)) return;
    answer(call, ((*state)->*Operation)(*id));
}

void seed(Call& call) {
    ArgReader args(call);
    auto state = vault_state(args);
    if (rejected(call, state)) return;
    auto projects = args.any("projects");
    if (rejected(call, projects)) return;
    answer(call, (*state)->seed(*projects));
}

void add_project(Call& call) {
    ArgReader args(call);
    auto state = vault_state(args);
    if (rejected(call, state)) return;
    auto data = args.any("data");
    if (rejected(call, data)) return;
    answer(call, (*state)->add_project(*data));
}

void update_project(Call& call) {
    ArgReader args(call);
    auto state = vault_state(args);
    if (rejected(call, state)) return;
    auto id = args.text("id");
    if (rejected(call, id)) return;
    auto data = args.any("data");
    if (rejected(call, data)) return;
    answer(call, (*state)->update_project(*id, *data));
}

void add_item(Call& call) {
    ArgReader args(call);
    auto state = vault_state(args);
    if (rejected(call, state)) return;
    auto project_id = args.text("projectId");
    if (rejected(call, project_id)) return;
    auto data = args.any("data");
    if (rejected(call, data)) return;
    auto secret = args.optional_text("secret");
    if (rejected(call, secret)) return;
    answer(call, (*state)->add_item(*project_id, *data, *secret));
}

void update_item(Call& call) {
    ArgReader args(call);
    auto state = vault_state(args);
    if (rejected(call, state)) return;
    auto id = args.integer("id");
    if (rejected(call, id)) return;
    auto data = args.any("data");
    if (rejected(call, data)) return;
    auto secret = args.optional_text("secret");
    if (rejected(call, secret)) return;
    answer(call, (*state)->update_item(*id, *data, *secret));
}

void app_version_command(Call& call) {
    call.responder.resolve(app_version(call.app));
}

void reveal_path_command(Call& call) {
    auto path = ArgReader(call).text("path");
    if (rejected(call, path)) return;
    answer(call, reveal_path(*path));
}

void open_in_editor_command(Call& call) {
    auto path = ArgReader(call).text("path");
    if (rejected(call, path)) return;
    answer(call, open_in_editor(*path));
}

void notify_command(Call& call) {
    ArgReader args(call);
    auto title = args.text("title");
    if (rejected(call, title)) return;
    auto body = args.text("body");
    if (rejected(call, body)) return;
    answer(call, notify(call.app, *title, *body));
}

// The update commands run as tasks: the window stays responsive while they wait on the network,
// and the task answers the call when it ends. The task gets a copy of the whole call, so a payload
// too deep to copy is refused first.
template <void (*Task)(const Call&)>
void run_as_task(Call& call) {
    if (rejected(call, ArgReader(call).payload_within_nesting_limit())) return;
    call.app.run_task([call]() { Task(call); });
}

void check_update_task(const Call& call) {
    auto pending = ArgReader(call).state<updates::PendingUpdate>("pending", "PendingUpdate");
    if (rejected(call, pending)) return;
    auto answer = updates::check_update(call.app.state<updates::UpdaterConfig>(),
                                        call.app.state<PackageInfo>().version, **pending);
    if (rejected(call, answer)) return;
    call.responder.resolve_json_text(*answer);
}

void install_update_task(const Call& call) {
    ArgReader args(call);
    auto pending = args.state<updates::PendingUpdate>("pending", "PendingUpdate");
    if (rejected(call, pending)) return;
    auto channel = args.channel("onProgress");
    if (rejected(call, channel)) return;
    auto result = updates::install_update(
        **pending, [&](const std::string& message) { channel->send_json_text(message); });
    if (rejected(call, result)) return;
    // The installer runs: end from the main loop, leaving the call unanswered.
    call.app.exit(0);
}

constexpr auto kCommands = std::to_array<Command>({
    {"vault_status", vault_only<&VaultState::vault_status>},
    {"init_vault", vault_only<&VaultState::init_vault>},
    {"unlock_auto", vault_only<&VaultState::unlock_auto>},
    {"unlock_with_password", vault_and_password<&VaultState::unlock_with_password>},
    {"set_master_password", vault_and_password<&VaultState::set_master_password>},
    {"seed", seed},
    {"list_projects", vault_only<&VaultState::list_projects>},
    {"add_project", add_project},
    {"update_project", update_project},
    {"delete_project", [](Call& c) { vault_and_text<&VaultState::delete_project>(c, "id"); }},
    {"add_item", add_item},
    {"update_item", update_item},
    {"delete_item", vault_and_id<&VaultState::delete_item>},
    {"reveal_secret", vault_and_id<&VaultState::reveal_secret>},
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
