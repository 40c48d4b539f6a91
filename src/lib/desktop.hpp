#pragma once

#include <string>

#include "host/app.hpp"
#include "result.hpp"

namespace hk::lib {

// The program's version as semantic-version text (kVersion).
std::string app_version(const host::App& app);

// Shows `path` in the system file manager; the error is the system's text.
Result<void> reveal_path(const std::string& path);

// Opens `path` in the VS Code editor through its `code` launcher.
Result<void> open_in_editor(const std::string& path);

// Writes "[notify] <title> | <body>" on standard error, each line feed of both as " / ", then
// shows a desktop notification with the title and body unchanged.
Result<void> notify(const host::App& app, const std::string& title, const std::string& body);

}  // namespace hk::lib
