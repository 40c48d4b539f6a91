#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "host/app.hpp"
#include "result.hpp"

namespace hk::lib {

// The program's version as semantic-version text (kVersion).
std::string app_version(const host::App& app);

// Shows `path` in the system file manager; the error is the system's text.
Result<void> reveal_path(const std::string& path);

// Opens `path` in the VS Code editor through its `code` launcher.
Result<void> open_in_editor(const std::string& path);

// Which HoardKit process showed the automatic reminder of a day. Each process's page keeps its
// own marker of the day, but two processes started together do not see each other's; so the day
// and the claimant id of the process that showed its reminder are kept in "reminder-day" in the
// data folder, beside the vault whose deadlines it names, under that file's exclusive lock.
class ReminderDays {
  public:
    // A claimant id of its own, random: one per process.
    ReminderDays();
    // For tests: a given claimant id and patience.
    ReminderDays(std::string claimant, std::chrono::milliseconds patience);

    // Shows `day`'s reminder through `show`, unless another claimant already showed it: then
    // writes a "[notify]" line that says so and succeeds without showing. The day is recorded
    // only once `show` succeeded. The same claimant may show its day again (its page lost its
    // marker). A record that cannot be locked within the patience, read or written is reported
    // on a "[notify]" line and never keeps the reminder from showing.
    Result<void> show_once(const std::string& day, const std::function<Result<void>()>& show) const;

  private:
    std::string claimant_;
    std::chrono::milliseconds patience_;
};

// Writes "[notify] <title> | <body>" on standard error, each line feed of both as " / ", then
// shows a desktop notification with the title and body unchanged. With a `day`, the automatic
// reminder of that day, it shows only when no other HoardKit process has (ReminderDays).
Result<void> notify(const host::App& app, const std::string& title, const std::string& body,
                    const std::optional<std::string>& day);

}  // namespace hk::lib
