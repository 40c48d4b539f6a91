#include "platform/launch.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include <gio/gio.h>

#include "platform/signals.hpp"

extern char** environ;

namespace hk::platform {

namespace {

struct ObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};

}  // namespace

std::string os_error_text(int error_number) {
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) +
           ")";
}

std::expected<void, std::string> spawn_detached(const std::string& program,
                                                const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    restore_default_signals(attributes);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return std::unexpected(os_error_text(rc));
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

}  // namespace

std::expected<void, std::string> reveal_path(const std::string& path) {
    std::error_code ec;
    bool is_folder = std::filesystem::is_directory(path, ec);

    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        std::unique_ptr<GDBusConnection, ObjectUnref> owned(bus);
        std::unique_ptr<GFile, ObjectUnref> file(g_file_new_for_path(path.c_str()));
        char* uri = g_file_get_uri(file.get());
        const char* uris[] = {uri, nullptr};
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", is_folder ? "ShowFolders" : "ShowItems",
            g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            nullptr);
        g_free(uri);
        if (reply) {
            g_variant_unref(reply);
            return {};
        }
    }

    // No file manager on the bus: open the folder itself, never the file.
    std::string folder = path;
    if (!path.empty() && !is_folder) {
        folder = std::filesystem::path(path).parent_path().string();
        if (folder.empty()) folder = ".";
    }
    return spawn_detached("xdg-open", {as_operand(folder)});
}

std::expected<void, std::string> open_in_editor(const std::string& path) {
    auto started = spawn_detached("code", {as_operand(path)});
    if (!started) return std::unexpected("Не удалось запустить VS Code: " + started.error());
    return {};
}

}  // namespace hk::platform
