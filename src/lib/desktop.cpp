/*
 * Passes the version, reveal and editor calls through to the app state and platform layer, and
 * routes desktop notifications. notify writes a one-line diagnostic and shows through the
 * registered Notifier. Given a day, it goes through ReminderDays::show_once, which locks
 * "reminder-day" in the data folder, reads its record and decides whether another claimant already
 * showed that day. The record is rewritten only after a successful show, while the lock is still
 * held.
 */
#include "lib/desktop.hpp"

#include <array>
#include <cstdint>

#include "codec/hex.hpp"
#include "lib/context.hpp"
#include "platform/data_dirs.hpp"
#include "platform/diagnostics.hpp"
#include "platform/launch.hpp"
#include "platform/notifier.hpp"
#include "platform/random.hpp"
#include "platform/user_lock.hpp"
#include "result.hpp"

namespace hk::lib {

std::string app_version(const host::App& app) {
    return app.state<PackageInfo>().version.to_string();
}

Result<void> reveal_path(const std::string& path) {
    return platform::reveal_path(path);
}

Result<void> open_in_editor(const std::string& path) {
    return platform::open_in_editor(path);
}

namespace {

// `text` with each line feed as " / ", so that it cannot end the diagnostic line early.
std::string one_line(const std::string& text) {
    // Only line feeds are replaced; "a\nb" becomes "a / b", and carriage returns stay as they are.
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            line += " / ";
        } else {
            line += c;
        }
    }
    return line;
}

constexpr const char* kReminderDayFile = "reminder-day";
// Showing a notification takes a D-Bus round trip; a holder longer than this has stalled.
constexpr std::chrono::milliseconds kReminderDayPatience{3000};
// The record "YYYY-MM-DD <claimant>\n" is far shorter; more is never read.
constexpr std::size_t kLongestRecord = 256;

// Sixteen random bytes, hex-encoded, make the process's claimant id, so two processes are very
// unlikely to share one.
std::string random_claimant() {
    std::array<std::uint8_t, 16> bytes{};
    platform::random_bytes(bytes);
    std::string id;
    codec::hex_encode(bytes, id);
    return id;
}

// The record of the data folder, held under its lock.
Result<platform::UserLock> take_reminder_day(std::chrono::milliseconds patience) {
    // A data-folder failure is returned as an error, which show_once then handles by showing
    // without checking.
    auto folder = platform::data_folder();
    if (!folder) return error_of(folder);
    return platform::UserLock::take_file(*folder, platform::kOwnDataFolders, "Папка данных",
                                         kReminderDayFile, patience);
}

}  // namespace

ReminderDays::ReminderDays() : ReminderDays(random_claimant(), kReminderDayPatience) {}

ReminderDays::ReminderDays(std::string claimant, std::chrono::milliseconds patience)
    : claimant_(std::move(claimant)), patience_(patience) {}

Result<void> ReminderDays::show_once(const std::string& day,
                                     const std::function<Result<void>()>& show) const {
    // On any failure to lock or read, logs it and shows anyway, returning show's own result. A
    // reminder may then appear twice, but is never lost.
    const auto unchecked = [&](const std::string& error) {
        platform::diagnostic("notify", "could not tell whether the reminder of " + day +
                                           " was shown, showing it: " + error);
        return show();
    };
    auto record = take_reminder_day(patience_);
    if (!record) return unchecked(record.error());
    auto recorded = record->contents(kLongestRecord);
    if (!recorded) return unchecked(recorded.error());

    // With day D and claimant c1, the own record is "D c1\n". A file holding "D c2\n" means skip;
    // "D c1\n", an empty file or another day's record means show. The space in the prefix makes
    // only a whole-day match count.
    const std::string day_prefix = day + ' ';
    const std::string own_record = day_prefix + claimant_ + '\n';
    if (recorded->starts_with(day_prefix) && *recorded != own_record) {
        platform::diagnostic(
            "notify", "the reminder of " + day + " was already shown by another HoardKit window");
        return {};
    }
    // The lock is still held here, so a second process waits up to its patience and then reads the
    // new record.
    auto shown = show();
    if (!shown) return shown;
    // A failed write is only logged: the reminder was shown, so the call still succeeds.
    if (auto written = record->replace_contents(own_record); !written) {
        platform::diagnostic("notify",
                             "could not record the reminder of " + day + ": " + written.error());
    }
    return {};
}

Result<void> notify(const host::App& app, const std::string& title, const std::string& body,
                    const std::optional<std::string>& day) {
    const auto show = [&]() -> Result<void> {
        // Logged before the notifier is called, so the line appears even when showing fails.
        platform::diagnostic("notify", one_line(title) + " | " + one_line(body));
        return app.state<platform::Notifier>().show(title, body);
    };
    if (!day) return show();
    return app.state<ReminderDays>().show_once(*day, show);
}

}  // namespace hk::lib
