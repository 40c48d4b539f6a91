#include "platform/launch.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include <gio/gio.h>

#include "platform/data_dirs.hpp"
#include "platform/diagnostics.hpp"
#include "platform/glib_handles.hpp"
#include "platform/signals.hpp"
#include "result.hpp"

extern char** environ;

namespace hk::platform {

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                            SpawnOptions options) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.own_session) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    restore_default_signals(attributes);
    pid_t pid = 0;
    int rc = 0;
    // A program file written just now may be held open for writing a moment longer by a
    // concurrent fork elsewhere (ETXTBSY).
    for (int attempt = 0; attempt < 50; ++attempt) {
        rc = posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
        if (rc != ETXTBSY) break;
        ::usleep(10000);
    }
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return fail(os_error_text(rc));
    std::thread([pid] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

namespace {

// A relative path that begins with "-" would reach the started program as an option; "./" keeps
// it the same path and makes it an operand.
std::string as_operand(const std::string& path) {
    return path.starts_with('-') ? "./" + path : path;
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether `text` begins with a URL scheme and ":" ("https:", "ssh:", "file:"). One letter before
// the colon is a drive letter of a path written on Windows, not a scheme.
bool has_url_scheme(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon < 2 || !is_ascii_letter(text[0])) return false;
    for (char c : text.substr(1, colon - 1)) {
        if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

// `path` with every symbolic link, "." and ".." resolved, when it names an existing folder.
std::optional<std::filesystem::path> resolved_folder(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::canonical(path, ec);
    if (ec || !std::filesystem::is_directory(resolved, ec)) return std::nullopt;
    return resolved;
}

// What the file manager is asked to show: a folder, and the entry in it to select, if any.
struct RevealTarget {
    std::filesystem::path folder;
    std::optional<std::filesystem::path> item;
};

// `text` with a leading "~" alone or before "/" as the home folder. Without a home folder, or
// for "~name", the text stays as it is.
std::string with_home_expanded(const std::string& text) {
    if (text != "~" && !text.starts_with("~/")) return text;
    const auto home = home_folder();
    return home ? home->string() + text.substr(1) : text;
}

// Whether `path` can name a folder by itself: absolute, since a relative path would be resolved
// against the program's own working folder, which means nothing to the page; without a NUL,
// which would cut it short; and short enough for the system (PATH_MAX counts the final NUL).
bool is_usable_absolute_path(const std::string& path) {
    return path.starts_with('/') && path.find('\0') == std::string::npos && path.size() < PATH_MAX;
}

// The folder that `text` names, or else the folder it lies in; both resolved and absolute. A URL
// and anything but an absolute path (after "~") to an existing folder are refused, so that
// nothing but a folder is ever opened.
Result<RevealTarget> reveal_target(const std::string& text) {
    if (has_url_scheme(text)) return fail("Это адрес, а не папка: " + text);
    const auto not_found = [&] { return fail("Папка не найдена: " + text); };
    const std::string path = with_home_expanded(text);
    if (!is_usable_absolute_path(path)) return not_found();
    if (auto folder = resolved_folder(path)) return RevealTarget{*folder, std::nullopt};

    std::filesystem::path given = path;
    while (!given.has_filename() && given.has_relative_path()) given = given.parent_path();
    auto parent = resolved_folder(given.parent_path());
    if (!parent) return not_found();
    RevealTarget target{*parent, std::nullopt};
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        target.item = *parent / given.filename();
    }
    return target;
}

std::string file_uri(const std::filesystem::path& path) {
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GCharPtr uri(g_file_get_uri(file.get()));
    return uri.get();
}

}  // namespace

Result<void> reveal_path(const std::string& path) {
    auto target = reveal_target(path);
    if (!target) return error_of(target);

    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        GObjectPtr<GDBusConnection> owned(bus);
        const std::string uri = file_uri(target->item.value_or(target->folder));
        const char* uris[] = {uri.c_str(), nullptr};
        GVariantPtr reply(g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", target->item ? "ShowItems" : "ShowFolders",
            g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            nullptr));
        if (reply) return {};
    }

    // No file manager on the bus: open the folder itself, never a file.
    return spawn_detached("xdg-open", {target->folder.string()});
}

Result<void> open_in_editor(const std::string& path) {
    auto started = spawn_detached("code", {as_operand(path)});
    if (!started) return fail("Не удалось запустить VS Code: " + started.error());
    return {};
}

}  // namespace hk::platform
