#pragma once

#include <string>

#include "result.hpp"

namespace hk::platform {

// Desktop notifications through libnotify (org.freedesktop.Notifications). One instance per
// process; use it on the main thread.
class Notifier {
  public:
    // `desktop_entry` names the program's desktop entry (without ".desktop"), from which the
    // notification server takes the icon and the settings of the program's notifications.
    Notifier(const std::string& app_name, std::string desktop_entry);
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Shows a notification with `title` and `body`, escaped as markup when the server reads
    // markup, so they show as given. The error is libnotify's message.
    Result<void> show(const std::string& title, const std::string& body);

  private:
    std::string desktop_entry_;
};

}  // namespace hk::platform
