#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/app.hpp"
#include "host/assets.hpp"
#include "lib/context.hpp"
#include "lib/dispatcher.hpp"
#include "platform/credential_store.hpp"
#include "updates/config.hpp"
#include "vault/database.hpp"

namespace hk::lib {

// What differs between the front ends that run the commands: the program, the test host, and the
// dispatcher's tests and fuzzer.
struct AppParts {
    vault::Connection connection;
    std::unique_ptr<platform::CredentialStore> credentials;
    PackageInfo package;
    updates::UpdaterConfig updater = updates::compiled_updater_config();
    host::CommandHandler handler = command_dispatcher;
};

// The application before it is built: the shared states that the commands read (notifier,
// reminder days, updater configuration, pending update, vault, package information), the setup hook
// and the command handler. Every front end assembles its application here, so none lacks a state.
host::AppBuilder assemble_app(AppParts parts);

// The program's entry point: runs the application and returns the process's exit status.
int bin_main();

// Start-up: turns core dumps off, ignores SIGXFSZ (a write past the file-size limit is an error,
// not the end), opens the vault, builds the context on a thread with an 8 MiB stack, assembles
// the application (assemble_app) and runs the window until the application ends. Every failure is
// fatal (exit status 101).
int run();

// run() with another page and command handler (test builds of the program).
int run_with(const host::AssetTable& assets, host::CommandHandler handler);

// The setup hook: titles the window "main" "HoardKit <version>".
void set_window_title(host::App& app);

// Opens the vault database; a failure is fatal with
// "не удалось открыть базу HoardKit: " + the quoted error text.
vault::Connection open_vault_or_exit();

// `text` as a quoted string literal: in double quotes, with \\, \", \n, \r, \t, \0 and other
// control characters escaped.
std::string debug_quoted(std::string_view text);

}  // namespace hk::lib
