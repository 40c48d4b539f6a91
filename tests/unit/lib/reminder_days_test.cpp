// The record of the day whose automatic reminder was shown, in "reminder-day" of a data folder in
// a temporary folder; each ReminderDays stands for one HoardKit process.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "lib/desktop.hpp"
#include "platform/data_dirs.hpp"
#include "platform/user_lock.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace hk::lib {
namespace {

using test_support::ScopedEnv;
using test_support::TempDir;

// The patience each ReminderDays waits for the record's lock; the last test expects it back in the
// message as "200 ms".
constexpr std::chrono::milliseconds kPatience{200};

class ReminderDaysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both roots point into the temporary folder, since the data folder resolves only when the
        // cache root resolves too.
        env_.set("XDG_DATA_HOME", (dir_.path() / "data").string());
        env_.set("XDG_CACHE_HOME", (dir_.path() / "cache").string());
        // The data folder built under XDG_DATA_HOME, where the record "reminder-day" is kept.
        folder_ = dir_.path() / "data" / "HoardKit" / "HoardKit" / "data";
    }

    // Whether `days` showed `day`'s reminder: `show` counts and answers with `shown`.
    bool showed(const ReminderDays& days, const std::string& day, Result<void> shown = {}) {
        // Set only if show_once calls `show`, so the result tells whether this call displayed the
        // reminder.
        bool called = false;
        auto answer = days.show_once(day, [&] {
            called = true;
            return shown;
        });
        // show_once is expected to pass on the outcome of `show`: it fails exactly when `shown` is
        // a failure.
        EXPECT_EQ(answer.has_value(), shown.has_value()) << day;
        return called;
    }

    std::string record() const {
        std::stringstream text;
        text << std::ifstream(folder_ / "reminder-day").rdbuf();
        return text.str();
    }

    TempDir dir_;
    ScopedEnv env_;
    std::filesystem::path folder_;
};

TEST_F(ReminderDaysTest, ADayIsShownByOneProcessAndOnlyOnceShowingSucceeded) {
    // Two objects with different names stand for two processes; the name follows the day in the
    // record.
    const ReminderDays first("first", kPatience), second("second", kPatience);

    // The first ask of a day shows it and writes "day name" with mode 0600.
    EXPECT_TRUE(showed(first, "2026-11-13"));
    EXPECT_EQ(record(), "2026-11-13 first\n");
    struct stat info {};
    ASSERT_EQ(stat((folder_ / "reminder-day").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // The refusal to the second process is announced on its own line of standard error.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(showed(second, "2026-11-13"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[notify] the reminder of 2026-11-13 was already shown by another HoardKit window\n");
    // The process that showed it asks again only when its page lost its marker: it shows again.
    EXPECT_TRUE(showed(first, "2026-11-13"));

    // A failed show records nothing, so the next process to ask shows the day.
    EXPECT_TRUE(showed(second, "2026-11-14", fail("no daemon")));
    // The failed show by `second` left the record of the 13th unchanged.
    EXPECT_EQ(record(), "2026-11-13 first\n");
    EXPECT_TRUE(showed(first, "2026-11-14"));
    EXPECT_FALSE(showed(second, "2026-11-14"));
    EXPECT_TRUE(showed(second, "2026-11-15"));
    // A later day replaces the whole record rather than adding a line.
    EXPECT_EQ(record(), "2026-11-15 second\n");
}

// Whatever keeps the record from being used, the reminder is shown, the cause is written on a
// line of its own, and nothing outside the record is changed.
TEST_F(ReminderDaysTest, AnUnusableRecordNeverCostsTheReminder) {
    const ReminderDays days("mine", kPatience);
    const auto file = folder_ / "reminder-day";
    const auto outside = dir_.path() / "notes.txt";
    const std::string shown_anyway =
        "[notify] could not tell whether the reminder of 2026-11-13 was shown, showing it: ";
    // Each case plants something at the record's path that must not be followed or used.
    const struct {
        const char* name;
        std::function<void()> plant;
        std::string cause;
    } cases[] = {
        {"a symbolic link", [&] { std::filesystem::create_symlink(outside, file); },
         "Couldn't lock " + file.string() + ": "},
        {"a hard link", [&] { std::filesystem::create_hard_link(outside, file); },
         "Файл блокировки имеет другие жёсткие ссылки: " + file.string() + "\n"},
        {"a folder", [&] { std::filesystem::create_directory(file); },
         "Couldn't lock " + file.string() + ": "},
    };
    for (const auto& c : cases) {
        // Each round starts from an empty data folder and a fresh "notes.txt" at 0644, so a change
        // made by the round before cannot hide one made by this round.
        std::filesystem::remove_all(dir_.path() / "data");
        std::filesystem::create_directories(folder_);
        { std::ofstream(outside) << "mine"; }
        std::filesystem::permissions(outside, std::filesystem::perms(0644));
        c.plant();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(showed(days, "2026-11-13")) << c.name;
        const std::string lines = testing::internal::GetCapturedStderr();
        // Only the start is compared; what follows the cause is not checked.
        EXPECT_TRUE(lines.starts_with(shown_anyway + c.cause)) << c.name << ": " << lines;
        std::stringstream kept;
        kept << std::ifstream(outside).rdbuf();
        EXPECT_EQ(kept.str(), "mine") << c.name;
        struct stat info {};
        ASSERT_EQ(stat(outside.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u) << c.name;
    }

    // With neither XDG_DATA_HOME nor HOME set, the data folder cannot be determined; the scope
    // restores both when the test ends.
    ScopedEnv no_folder("XDG_DATA_HOME", std::nullopt);
    no_folder.set("HOME", std::nullopt);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(showed(days, "2026-11-13"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              shown_anyway + "Не удалось определить папку данных\n");
}

TEST_F(ReminderDaysTest, ARecordHeldLongerThanThePatienceIsPassedBy) {
    const ReminderDays days("mine", kPatience);
    // Holding the same lock file in this test keeps `days` waiting for its full patience.
    auto held = platform::UserLock::take_file(folder_, platform::kOwnDataFolders, "Папка данных",
                                              "reminder-day", kPatience);
    ASSERT_TRUE(held) << held.error();
    // A record naming another process is written, yet it is never read, because the lock is not
    // obtained and the reminder is shown anyway.
    ASSERT_TRUE(held->replace_contents("2026-11-13 other\n"));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(showed(days, "2026-11-13"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[notify] could not tell whether the reminder of 2026-11-13 was shown, showing it: "
              "Couldn't lock " +
                  (folder_ / "reminder-day").string() +
                  ": another HoardKit process has held it for 200 ms\n");
}

}  // namespace
}  // namespace hk::lib
