#include "platform/notifier.hpp"

#include <libnotify/notify.h>

#include <cstring>
#include <utility>

#include "platform/glib_handles.hpp"
#include "result.hpp"

namespace hk::platform {

namespace {

// Whether the notification server reads the body as markup ("body-markup"). Such servers are
// the ones that may read the summary as markup too.
bool server_reads_markup() {
    GListPtr<g_free> caps(notify_get_server_caps());
    for (GList* cap = caps.get(); cap != nullptr; cap = cap->next) {
        if (std::strcmp(static_cast<const char*>(cap->data), "body-markup") == 0) return true;
    }
    return false;
}

// `text` with "&", "<" and ">" written as entities, so markup shows it as it is. Quotes matter
// only inside a tag and stay as they are.
std::string markup_escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

Notifier::Notifier(const std::string& app_name, std::string desktop_entry)
    : desktop_entry_(std::move(desktop_entry)) {
    notify_init(app_name.c_str());
}

Notifier::~Notifier() {
    if (notify_is_initted()) notify_uninit();
}

Result<void> Notifier::show(const std::string& title, const std::string& body) {
    const bool markup = server_reads_markup();
    const std::string summary = markup ? markup_escaped(title) : title;
    const std::string text = markup ? markup_escaped(body) : body;
    GObjectPtr<NotifyNotification> notification(
        notify_notification_new(summary.c_str(), text.c_str(), nullptr));
    notify_notification_set_hint(notification.get(), "desktop-entry",
                                 g_variant_new_string(desktop_entry_.c_str()));
    GError* raw_error = nullptr;
    bool shown = notify_notification_show(notification.get(), &raw_error);
    GErrorPtr error(raw_error);
    if (shown) return {};
    return fail(std::string(error ? error->message : "notification failed"));
}

}  // namespace hk::platform
