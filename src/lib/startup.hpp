#pragma once

#include <string>
#include <string_view>

#include "host/app.hpp"
#include "host/assets.hpp"
#include "vault/database.hpp"

namespace hk::lib {

// The program's entry point: runs the application and returns the process's exit status.
int bin_main();

// Start-up: turns core dumps off, ignores SIGXFSZ (a write past the file-size limit is an error,
// not the end), opens the vault, assembles the application (notifications, updater, the shared
// states, the setup hook, the command dispatcher), builds the context on a thread with an 8 MiB
// stack and runs the window until the application ends. Every failure is fatal (exit status 101).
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
