#pragma once

// How the web views draw. GL pays off only with a GPU: on a display without one (a virtual
// display, most virtual machines and remote desktops) GL runs on a software renderer, which
// presents each frame about twice as slowly as WebKit's own drawing on the CPU, takes GTK about a
// tenth of a second to probe at start-up, and costs some 100 MiB more.

#include <vector>

typedef struct _WebKitSettings WebKitSettings;

namespace hk::host {

enum class Rendering { hardware, software };

// Whether the display that GTK is about to open draws with a GPU: a DRI render node that this
// user may open and, on X11, a server that offers direct rendering. LIBGL_ALWAYS_SOFTWARE set to
// anything but 0 means software.
Rendering display_rendering();

// While alive, keeps GTK's GL probe and WebKit's DMA-BUF renderer off when the display has no
// GPU: both set up EGL and a software renderer that the CPU path never uses (about 100 ms in the
// program and again in the web process). A variable the user set is kept. Create it before
// gtk_init and let it go once the web views exist: programs that the app starts later do not
// inherit the settings.
class RenderingEnvironment {
  public:
    explicit RenderingEnvironment(Rendering rendering);
    ~RenderingEnvironment();
    RenderingEnvironment(const RenderingEnvironment&) = delete;
    RenderingEnvironment& operator=(const RenderingEnvironment&) = delete;

  private:
    std::vector<const char*> set_;
};

// A web view's settings for the chosen path: WebKit's own drawing on the CPU without a GPU, its
// defaults with one.
void apply_rendering(WebKitSettings* settings, Rendering rendering);

}  // namespace hk::host
