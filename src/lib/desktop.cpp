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

namespace {

// `text` with each line feed as " / ", so that it cannot end the diagnostic line early.
std::string one_line(const std::string& text) {
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            line += " / ";
        } else {
            line += c;
        }
    }
    return line;
}

}  // namespace

Result<void> notify(const host::App& app, const std::string& title, const std::string& body) {
    platform::diagnostic("notify", one_line(title) + " | " + one_line(body));
    return app.state<platform::Notifier>().show(title, body);
}

}  // namespace hk::lib
