#pragma once

// The window front end that AppBuilder::run drives: GTK 3 windows, each with one WebKitGTK web view
// that shows the page from the app's own URI scheme. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "host/app.hpp"
#include "host/rendering.hpp"
#include "platform/glib_handles.hpp"

namespace hk::host {

using WebContextPtr = platform::GObjectPtr<WebKitWebContext>;

// The default window icons, from PNG files; an icon that does not load is left out.
void set_default_icons(const std::vector<std::string>& pngs);

// The web views' shared context: it serves the app's URI scheme from `app`'s assets and keeps the
// page's storage between runs, in folders named after the identifier. It must outlive the windows.
WebContextPtr make_web_context(App& app);

// A window that shows the page at `config.url`, drawn as `rendering` says; closing it ends the
// application.
std::unique_ptr<Window> make_web_window(App& app, const WindowConfig& config,
                                        WebKitWebContext* context, Rendering rendering);

}  // namespace hk::host
