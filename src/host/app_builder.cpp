#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>

#include "host/app.hpp"
#include "host/rendering.hpp"
#include "host/webview.hpp"
#include "result.hpp"

namespace hk::host {

AppBuilder& AppBuilder::setup(std::function<void(App&)> hook) {
    setup_ = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

std::unique_ptr<App> AppBuilder::build(AppContext context) {
    return std::unique_ptr<App>(
        new App(std::move(states_), std::move(setup_), std::move(handler_), std::move(context)));
}

Result<int> AppBuilder::run(AppContext context) {
    const Rendering rendering = display_rendering();
    std::optional<RenderingEnvironment> rendering_environment(std::in_place, rendering);
    gtk_disable_setlocale();  // keep the C locale for number formatting in our own code
    // The application id is the program name that GDK gives Wayland as the app id and X11 as the
    // instance part of WM_CLASS; the class part is set to the same, so desktops find the desktop
    // entry of that name and its icon.
    g_set_prgname(context.identifier.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        return fail("failed to open the display (is DISPLAY set?)");
    }
    gdk_set_program_class(context.identifier.c_str());
    std::unique_ptr<App> app = build(std::move(context));
    const AppContext& ctx = app->context();
    g_set_application_name(ctx.product_name.c_str());
    set_default_icons(ctx.window_icons_png);

    WebContextPtr web_context = make_web_context(*app);
    for (const WindowConfig& config : ctx.windows) {
        app->add_window(config.label, make_web_window(*app, config, web_context.get(), rendering));
    }
    rendering_environment.reset();
    app->run_setup_hook();
    int status = app->run_main_loop();
    // The windows go (WebKit ends its processes and keeps their storage); the shared states stay
    // until the process ends, because a task may still be using them.
    app->close_windows();
    app.release();
    return status;
}

}  // namespace hk::host
