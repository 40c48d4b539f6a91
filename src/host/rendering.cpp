/*
 * Decides, before GTK starts, whether the display can draw with a GPU, and applies that choice. In
 * software mode it temporarily sets environment variables that turn off GL probing and the DMA-BUF
 * renderer, and it disables WebKit's hardware acceleration.
 */
#include "host/rendering.hpp"

#include <X11/Xlib.h>
#include <glib.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/handle.hpp"

namespace hk::host {

namespace {

bool env_set(const char* name) {
    const char* value = g_getenv(name);
    return value && *value;
}

bool has_usable_render_node() {
    std::error_code error;
    // The error_code overload means a missing or unreadable /dev/dri yields no entries, and so
    // software rendering.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("renderD") && access(entry.path().c_str(), R_OK | W_OK) == 0) {
            return true;
        }
    }
    return false;
}

// GDK takes Wayland when GDK_BACKEND does not say otherwise and a Wayland display is there.
bool gdk_will_use_wayland() {
    const char* backend = g_getenv("GDK_BACKEND");
    // Only the start of GDK_BACKEND is checked, so "wayland,x11" keeps Wayland and "x11,wayland"
    // does not.
    if (backend && *backend && !std::string_view(backend).starts_with("wayland")) return false;
    return env_set("WAYLAND_DISPLAY");
}

bool x_server_renders_directly() {
    // Opens its own X connection only for this query and closes it on return.
    platform::Handle<Display, XCloseDisplay> display(XOpenDisplay(nullptr));
    if (!display) return false;
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(display.get(), "DRI3", &opcode, &event, &error) ||
           XQueryExtension(display.get(), "DRI2", &opcode, &event, &error);
}

}  // namespace

Rendering display_rendering() {
    const char* software = g_getenv("LIBGL_ALWAYS_SOFTWARE");
    // An empty value or "0" leaves the decision to the hardware checks that follow.
    if (software && *software && std::string_view(software) != "0") return Rendering::software;
    if (!has_usable_render_node()) return Rendering::software;
    if (!gdk_will_use_wayland() && !x_server_renders_directly()) return Rendering::software;
    return Rendering::hardware;
}

RenderingEnvironment::RenderingEnvironment(Rendering rendering) {
    if (rendering == Rendering::hardware) return;
    for (auto [name, value] :
         {std::pair{"GDK_GL", "disable"}, std::pair{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}) {
        // Only variables that this object set are recorded, so the destructor leaves a user's own
        // values in place.
        if (!g_getenv(name) && g_setenv(name, value, FALSE)) set_.push_back(name);
    }
}

RenderingEnvironment::~RenderingEnvironment() {
    for (const char* name : set_) g_unsetenv(name);
}

void apply_rendering(WebKitSettings* settings, Rendering rendering) {
    if (rendering == Rendering::software) {
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
}

}  // namespace hk::host
