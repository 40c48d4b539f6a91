#include "lib/desktop.hpp"

#include "lib/context.hpp"
#include "platform/diagnostics.hpp"
#include "platform/launch.hpp"
#include "platform/notifier.hpp"
#include "result.hpp"

namespace hk::lib {

std::string app_version(const host::App& app) {
    return app.state<PackageInfo>().version.to_string();
}

Result<void> reveal_path(const std::string& path) {
    return platform::reveal_path(path);
}

Result<void> open_in_editor(const std::string& path) {
    return platform::open_in_editor(path);
}

Result<void> notify(const host::App& app, const std::string& title, const std::string& body) {
    std::string line = title + " | ";
    for (char c : body) {
        if (c == '\n') {
            line += " / ";
        } else {
            line += c;
        }
    }
    platform::diagnostic("notify", line);
    return app.state<platform::Notifier>().show(title, body);
}

}  // namespace hk::lib
