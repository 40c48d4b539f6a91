#include "platform/notifier.hpp"

#include <libnotify/notify.h>

namespace hk::platform {

Notifier::Notifier(const std::string& app_name) {
    notify_init(app_name.c_str());
}

Notifier::~Notifier() {
    if (notify_is_initted()) notify_uninit();
}

std::expected<void, std::string> Notifier::show(const std::string& title, const std::string& body) {
    NotifyNotification* notification =
        notify_notification_new(title.c_str(), body.c_str(), nullptr);
    GError* error = nullptr;
    bool shown = notify_notification_show(notification, &error);
    g_object_unref(notification);
    if (shown) return {};
    std::string message = error ? error->message : "notification failed";
    if (error) g_error_free(error);
    return std::unexpected(message);
}

}  // namespace hk::platform
