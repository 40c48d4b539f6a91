#include "lib/startup.hpp"

#include <cstdio>
#include <cstdlib>

#include "embedded/ui_assets.hpp"
#include "hoardkit_app_id.hpp"
#include "lib/desktop.hpp"
#include "platform/core_dumps.hpp"
#include "platform/diagnostics.hpp"
#include "platform/notifier.hpp"
#include "platform/signals.hpp"
#include "platform/threads.hpp"
#include "result.hpp"
#include "updates/pending.hpp"
#include "vault/vault_state.hpp"

namespace hk::lib {

namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// Builds the context on a thread of its own with an 8 MiB stack and waits for it. Building a
// context of large generated constant data can recurse deeply; a stack of its own does not depend
// on the main thread's, which the environment sets (ulimit -s) and may be smaller.
AppContext build_context_on_thread(const host::AssetTable& assets) {
    Result<AppContext> result = fail("not built");
    auto ran = platform::run_on_own_stack(kContextStackSize, "hk-context",
                                          [&] { result = build_app_context(assets); });
    if (!ran) platform::fatal("unable to create thread with 8MiB stack: " + ran.error());
    if (!result) {
        platform::fatal("creating the generated application context failed: " + result.error());
    }
    return std::move(*result);
}

}  // namespace

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char escaped[12];
                    std::snprintf(escaped, sizeof escaped, "\\u{%x}", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

vault::Connection open_vault_or_exit() {
    auto conn = vault::open_vault_db();
    if (!conn) platform::fatal("не удалось открыть базу HoardKit: " + debug_quoted(conn.error()));
    return std::move(*conn);
}

void set_window_title(host::App& app) {
    std::string title = "HoardKit " + app.state<PackageInfo>().version.to_string();
    if (host::Window* window = app.window("main")) window->set_title(title);
}

host::AppBuilder assemble_app(AppParts parts) {
    host::AppBuilder builder;
    builder.manage<platform::Notifier>("HoardKit", std::string(kAppId));
    builder.manage<ReminderDays>();
    builder.manage<updates::UpdaterConfig>(std::move(parts.updater));
    builder.manage<updates::PendingUpdate>();
    builder.manage<vault::VaultState>(std::move(parts.connection), std::move(parts.credentials));
    builder.manage<PackageInfo>(std::move(parts.package));
    builder.setup(set_window_title);
    builder.invoke_handler(std::move(parts.handler));
    return builder;
}

int run_with(const host::AssetTable& assets, host::CommandHandler handler) {
    // Before the data key can reach memory.
    if (auto off = platform::disable_core_dumps(); !off) {
        platform::fatal("could not turn core dumps off: " + off.error());
    }
    platform::ignore_file_size_signal();
    vault::Connection conn = open_vault_or_exit();
    AppContext context = build_context_on_thread(assets);
    host::AppBuilder builder = assemble_app({
        .connection = std::move(conn),
        .credentials = platform::make_secret_service_store(),
        .package = std::move(context.package),
        .handler = std::move(handler),
    });
    auto status = builder.run(std::move(context.host));
    if (!status) platform::fatal("failed to run the application: " + status.error());
    return *status;
}

int run() {
    return run_with(embedded::ui_assets(), command_dispatcher);
}

int bin_main() {
    int status = run();
    // Worker threads may still be running (an update check, an init_vault waiting for the data
    // folder's lock or a keyring prompt); end without unwinding or waiting for them.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace hk::lib
