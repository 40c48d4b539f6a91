// Watches the X display for the first top-level window whose name starts with a prefix and prints,
// on CLOCK_MONOTONIC, when it is mapped and when one of its pixels first shows a given colour.
// The pixel is read after every damage the window reports (and every few milliseconds besides),
// so the time is that of the frame that drew it.
//
//   window_watch NAME_PREFIX X Y RRGGBB [TIMEOUT_SECONDS]
// prints "watching", then "mapped <seconds>" and "drawn <seconds>", and exits 0; exits 1 when the
// timeout passes first.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <sys/select.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

std::string window_name(Display* display, Window window) {
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    for (Atom property : {net_name, static_cast<Atom>(XA_WM_NAME)}) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, property, 0, 256, False,
                               property == net_name ? utf8 : AnyPropertyType, &type, &format,
                               &count, &after, &data) == Success &&
            data) {
            std::string name(reinterpret_cast<char*>(data), count);
            XFree(data);
            if (!name.empty()) return name;
        }
    }
    return {};
}

// The pixel's colour as 0xRRGGBB, or nothing while the window cannot be read.
std::optional<unsigned long> pixel(Display* display, Window window, int x, int y) {
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (!image) return std::nullopt;
    unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: window_watch NAME_PREFIX X Y RRGGBB [TIMEOUT_SECONDS]\n");
        return 2;
    }
    const std::string_view prefix = argv[1];
    const int x = std::atoi(argv[2]);
    const int y = std::atoi(argv[3]);
    const unsigned long colour = std::strtoul(argv[4], nullptr, 16);
    const double deadline = now() + (argc > 5 ? std::atof(argv[5]) : 60.0);

    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) {
        std::fprintf(stderr, "window_watch: no display\n");
        return 2;
    }
    Display* d = display.get();
    int damage_event = 0, damage_error = 0;
    if (!XDamageQueryExtension(d, &damage_event, &damage_error)) {
        std::fprintf(stderr, "window_watch: no DAMAGE extension\n");
        return 2;
    }
    Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);
    std::printf("watching\n");
    std::fflush(stdout);

    Window watched = None;
    Damage damage = None;
    // A window mapped before its name was set is looked at again when a name arrives.
    const int fd = ConnectionNumber(d);
    while (now() < deadline) {
        bool damaged = false;
        while (XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            Window candidate = None;
            if (event.type == MapNotify && watched == None) {
                candidate = event.xmap.window;
                XSelectInput(d, candidate, PropertyChangeMask);
            } else if (event.type == PropertyNotify && watched == None) {
                candidate = event.xproperty.window;
            } else if (event.type == damage_event + XDamageNotify) {
                damaged = true;
            }
            if (candidate != None && window_name(d, candidate).starts_with(prefix)) {
                watched = candidate;
                std::printf("mapped %.6f\n", now());
                std::fflush(stdout);
                damage = XDamageCreate(d, watched, XDamageReportNonEmpty);
            }
        }
        if (watched != None) {
            if (damaged) XDamageSubtract(d, damage, None, None);
            if (pixel(d, watched, x, y) == colour) {
                std::printf("drawn %.6f\n", now());
                std::fflush(stdout);
                return 0;
            }
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval wait{0, 5000};
        select(fd + 1, &readable, nullptr, nullptr, &wait);
    }
    return 1;
}
