#pragma once

// How the web views draw. GL pays off only with a GPU: on a display without one (a virtual
// display, most virtual machines and remote desktops) GL runs on a software renderer, which
// presents each frame about twice as slowly as WebKit's own drawing on the CPU, takes GTK about a
// tenth of a second to probe at start-up, and costs some 100 MiB more.

typedef struct _WebKitSettings WebKitSettings;

namespace hk::host {

enum class Rendering { hardware, software };

// Whether the display that GTK is about to open draws with a GPU: a DRI render node that this
// user may open and, on X11, a server that offers direct rendering. LIBGL_ALWAYS_SOFTWARE set to
// anything but 0 means software.
Rendering display_rendering();

// Holds GTK's GL off for the display it opens while alive, when the display has no GPU; a
// GDK_GL set by the user is kept. Create it before gtk_init and let it go after: programs that
// the app starts later do not inherit the setting.
class GtkRenderingChoice {
  public:
    explicit GtkRenderingChoice(Rendering rendering);
    ~GtkRenderingChoice();
    GtkRenderingChoice(const GtkRenderingChoice&) = delete;
    GtkRenderingChoice& operator=(const GtkRenderingChoice&) = delete;

  private:
    bool set_ = false;
};

// A web view's settings for the chosen path: WebKit's own drawing on the CPU without a GPU, its
// defaults with one.
void apply_rendering(WebKitSettings* settings, Rendering rendering);

}  // namespace hk::host
