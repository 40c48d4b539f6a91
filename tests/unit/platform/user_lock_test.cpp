#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/fd.hpp"
#include "platform/user_lock.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace hk::platform {
namespace {

using test_support::ScopedEnv;
using test_support::TempDir;

constexpr std::chrono::milliseconds kPatience{30000};

class UserLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directory(root_ / "runtime");
        env_.set("XDG_RUNTIME_DIR", (root_ / "runtime").string());
        env_.set("XDG_CACHE_HOME", (root_ / "cache").string());
    }
    static unsigned mode(const std::filesystem::path& path) {
        struct stat info {};
        return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 01000;
    }

    TempDir dir_;
    const std::filesystem::path& root_ = dir_.path();
    ScopedEnv env_;
};

// The runtime folder when it is an absolute folder of this user, else the cache root.
TEST_F(UserLockTest, LivesInTheRuntimeFolderElseInTheCacheRoot) {
    const struct {
        std::optional<std::string> runtime;
        const char* folder;
    } cases[] = {
        {(root_ / "runtime").string(), "runtime/HoardKit"},
        {std::nullopt, "cache/HoardKit"},
        {"runtime", "cache/HoardKit"},
        {(root_ / "missing").string(), "cache/HoardKit"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(root_ / "runtime" / "HoardKit");
        std::filesystem::remove_all(root_ / "cache");
        ScopedEnv env("XDG_RUNTIME_DIR", c.runtime);
        auto lock = UserLock::take(kPatience);
        ASSERT_TRUE(lock) << lock.error();
        EXPECT_EQ(mode(root_ / c.folder), 0700u) << c.folder;
        EXPECT_EQ(mode(root_ / c.folder / "keyring.lock"), 0600u) << c.folder;
    }
}

TEST_F(UserLockTest, RefusesASymbolicLinkInPlaceOfItsFolderOrFile) {
    std::filesystem::create_directory(root_ / "elsewhere");
    std::filesystem::create_directory_symlink(root_ / "elsewhere", root_ / "runtime" / "HoardKit");
    auto through_folder = UserLock::take(kPatience);
    ASSERT_FALSE(through_folder);
    EXPECT_EQ(through_folder.error(), "Папка блокировки является символьной ссылкой: " +
                                          (root_ / "runtime" / "HoardKit").string());

    std::filesystem::remove(root_ / "runtime" / "HoardKit");
    std::filesystem::create_directory(root_ / "runtime" / "HoardKit");
    std::filesystem::create_symlink(root_ / "elsewhere" / "file",
                                    root_ / "runtime" / "HoardKit" / "keyring.lock");
    auto through_file = UserLock::take(kPatience);
    ASSERT_FALSE(through_file);
    EXPECT_TRUE(through_file.error().starts_with("Couldn't lock ")) << through_file.error();
    EXPECT_FALSE(std::filesystem::exists(root_ / "elsewhere" / "file"));
}

// A lock file that is a second name of another of the user's files is refused before its mode is
// changed, so the other file keeps its own.
TEST_F(UserLockTest, RefusesALockFileWithOtherHardLinks) {
    const auto folder = root_ / "runtime" / "HoardKit";
    std::filesystem::create_directory(folder);
    const auto other = root_ / "notes.txt";
    { std::ofstream(other) << "mine"; }
    std::filesystem::permissions(other, std::filesystem::perms(0644));
    std::filesystem::create_hard_link(other, folder / "keyring.lock");

    auto lock = UserLock::take(kPatience);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error(),
              "Файл блокировки имеет другие жёсткие ссылки: " + (folder / "keyring.lock").string());
    EXPECT_EQ(mode(other), 0644u);
}

// Whether `fd` has a byte to read within `ms` milliseconds.
bool readable_within(int fd, int ms) {
    pollfd poll_fd{fd, POLLIN, 0};
    return poll(&poll_fd, 1, ms) == 1;
}

// Takes the lock in a child that then says so on `report` and waits to be killed.
pid_t holder(int report) {
    const pid_t pid = fork();
    if (pid == 0) {
        auto lock = UserLock::take(kPatience);
        if (!lock || write(report, "x", 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    return pid;
}

// One process at a time holds it; the end of the holder, even by SIGKILL, lets the next one in.
TEST_F(UserLockTest, OneProcessHoldsItUntilItEnds) {
    int pipes[2][2];
    ASSERT_EQ(pipe(pipes[0]), 0);
    ASSERT_EQ(pipe(pipes[1]), 0);
    const Fd first_read(pipes[0][0]), first_write(pipes[0][1]);
    const Fd second_read(pipes[1][0]), second_write(pipes[1][1]);

    const pid_t first = holder(first_write.get());
    ASSERT_TRUE(readable_within(first_read.get(), 10000));
    const pid_t second = holder(second_write.get());
    EXPECT_FALSE(readable_within(second_read.get(), 300));
    kill(first, SIGKILL);
    EXPECT_TRUE(readable_within(second_read.get(), 10000));
    kill(second, SIGKILL);
    waitpid(first, nullptr, 0);
    waitpid(second, nullptr, 0);
}

// A holder that never lets go (a stopped process) keeps a later take waiting for its patience
// and no longer; then the take fails and says why.
TEST_F(UserLockTest, WaitsForAStoppedHolderOnlyAsLongAsItsPatience) {
    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);
    const Fd report_read(pipes[0]), report_write(pipes[1]);
    const pid_t stopped = holder(report_write.get());
    ASSERT_TRUE(readable_within(report_read.get(), 10000));
    kill(stopped, SIGSTOP);

    const auto before = std::chrono::steady_clock::now();
    auto lock = UserLock::take(std::chrono::milliseconds(400));
    const auto waited = std::chrono::steady_clock::now() - before;
    kill(stopped, SIGKILL);
    waitpid(stopped, nullptr, 0);

    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error(), "Couldn't lock " +
                                (root_ / "runtime" / "HoardKit" / "keyring.lock").string() +
                                ": another HoardKit process has held it for 400 ms");
    EXPECT_GE(waited, std::chrono::milliseconds(400));
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
    EXPECT_TRUE(UserLock::take(std::chrono::milliseconds(0))) << "free again once the holder ended";
}

}  // namespace
}  // namespace hk::platform
