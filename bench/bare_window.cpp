// The floor of the stack: a GTK 3 window with one WebKitGTK web view that shows a one-line page
// whose background is the colour that the start-up benchmark watches for.
//
//   bare_window gl      the stack's defaults (the display's GL, WebKit's own choice)
//   bare_window nogl    GL off: no GL probe in GTK, WebKit draws without hardware acceleration

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
    const bool gl = argc < 2 || std::string_view(argv[1]) != "nogl";
    if (!gl) setenv("GDK_GL", "disable", 1);
    gtk_init(nullptr, nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare WebKitGTK window");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    GtkWidget* view = webkit_web_view_new();
    if (!gl) {
        webkit_settings_set_hardware_acceleration_policy(
            webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(
        WEBKIT_WEB_VIEW(view),
        "<body style=\"margin:0;background:#20273a;color:#fff\">HoardKit</body>", nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
