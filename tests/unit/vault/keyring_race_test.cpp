// Starts of HoardKit racing over the real Secret Service: every start is a process of its own
// (fork), released at the same instant as its rival. The parent never touches the keyring itself,
// so each child's libsecret starts fresh; it looks at the keyring with the desktop's own client.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fd.hpp"
#include "platform/user_lock.hpp"
#include "vault_fixture.hpp"

namespace hk::vault {
namespace {

using test_support::TempDir;

// Rounds of each kind of race.
constexpr int kRounds = 15;

// Holds every child at the line until the parent lets them all go at once.
class StartingLine {
  public:
    StartingLine() {
        int ready[2];
        int go[2];
        if (pipe(ready) != 0 || pipe(go) != 0) ADD_FAILURE() << "pipe failed";
        ready_read_ = platform::Fd(ready[0]);
        ready_write_ = platform::Fd(ready[1]);
        go_read_ = platform::Fd(go[0]);
        go_write_ = platform::Fd(go[1]);
    }

    // In a child: says it is ready, then waits for the start.
    void wait_for_start() {
        go_write_ = platform::Fd(-1);
        char byte = 'r';
        if (write(ready_write_.get(), &byte, 1) != 1) _exit(90);
        (void)read(go_read_.get(), &byte, 1);  // end of file is the start
    }

    // In the parent: waits until `runners` children are ready, then starts them.
    void start(int runners) {
        wait_until_ready(runners);
        release();
    }
    void wait_until_ready(int runners) {
        ready_write_ = platform::Fd(-1);
        for (int i = 0; i < runners; ++i) {
            char byte = 0;
            if (read(ready_read_.get(), &byte, 1) != 1) ADD_FAILURE() << "a child never got ready";
        }
    }
    void release() { go_write_ = platform::Fd(-1); }
    // In a child that runs on another line: lets go of this one, which would else never start.
    void leave() {
        for (platform::Fd* end : {&ready_read_, &ready_write_, &go_read_, &go_write_}) {
            *end = platform::Fd(-1);
        }
    }

  private:
    platform::Fd ready_read_{-1}, ready_write_{-1}, go_read_{-1}, go_write_{-1};
};

// Runs `job` in a child process; its answer is the child's exit status.
pid_t spawn(const std::function<int()>& job) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int status = job();
        std::fflush(nullptr);
        _exit(status);
    }
    return pid;
}

int exit_status(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::unique_ptr<VaultState> open_vault(const std::filesystem::path& folder) {
    auto conn = open_vault_db_in(folder);
    if (!conn) return nullptr;
    return std::make_unique<VaultState>(std::move(*conn), platform::make_secret_service_store());
}

// Ways a start can go wrong, as the child's exit status.
enum Outcome : int { kStarted = 0, kNoDatabase, kInitFailed, kNotUnlocked, kNotStored };

// Where a start's environment puts the keyring entry's lock file: the runtime folder it names, or
// none (unset), which leaves it in the cache folder.
using RuntimeFolder = std::optional<std::filesystem::path>;

void use_runtime_folder(const RuntimeFolder& runtime) {
    if (runtime) {
        setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
}

// One start in the order of the page's first start: status, init_vault on a new vault, status
// again, and the automatic unlock when the vault is still locked; then one secret is stored in
// place of the sample register. The keyring connection is made before the line.
int start(const std::filesystem::path& folder, StartingLine& line, const std::string& secret) {
    auto vault = open_vault(folder);
    if (!vault) return kNoDatabase;
    (void)platform::make_secret_service_store()->read_all();
    line.wait_for_start();
    auto status = vault->vault_status();
    if (status && !status->initialized) {
        auto made = vault->init_vault();
        if (!made) {
            std::fprintf(stderr, "init_vault: %s\n", made.error().c_str());
            return kInitFailed;
        }
        status = vault->vault_status();
    }
    if (!status || (!status->unlocked && !vault->unlock_auto().value_or(false))) {
        return kNotUnlocked;
    }
    return vault->add_item("p", nlohmann::json::object(), secret) ? kStarted : kNotStored;
}

// A later start on `folder`: 0 when it unlocks by itself and reads `secrets` as items 1, 2, ...
int reopen_and_read(const std::filesystem::path& folder, const std::vector<std::string>& secrets) {
    auto vault = open_vault(folder);
    if (!vault || !vault->unlock_auto().value_or(false)) return 1;
    std::vector<std::string> read;
    for (std::size_t id = 1; id <= secrets.size(); ++id) {
        read.push_back(
            vault->reveal_secret(static_cast<std::int64_t>(id)).value_or("<unreadable>"));
    }
    std::ranges::sort(read);
    return read == secrets ? 0 : 2;
}

// How many items of the service the keyring holds, as the desktop's own client lists them.
int keyring_items() {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        popen("secret-tool search --all service HoardKit 2>/dev/null", "r"), pclose);
    int items = 0;
    char line[512];
    while (pipe && std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        items += std::string_view(line).starts_with("label = ") ? 1 : 0;
    }
    return items;
}

// The Secret Service of this session stopped (SIGSTOP) as a daemon busy elsewhere or a prompt
// waiting for an answer would hold it; it goes on when resumed, or when this goes away.
class StalledKeyring {
  public:
    StalledKeyring() {
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(
            popen("dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                  "/org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID "
                  "string:org.freedesktop.secrets 2>/dev/null",
                  "r"),
            pclose);
        char line[256];
        while (pipe && std::fgets(line, sizeof line, pipe.get()) != nullptr) {
            if (std::sscanf(line, " uint32 %d", &pid_) == 1) break;
        }
        if (pid_ <= 0 || kill(pid_, SIGSTOP) != 0)
            ADD_FAILURE() << "the keyring could not be stopped";
    }
    StalledKeyring(const StalledKeyring&) = delete;
    StalledKeyring& operator=(const StalledKeyring&) = delete;
    ~StalledKeyring() { resume(); }

    void resume() {
        if (pid_ > 0) kill(pid_, SIGCONT);
        pid_ = 0;
    }

  private:
    int pid_ = 0;
};

// Whether some process holds the flock of `folder`.
bool folder_is_locked(const std::filesystem::path& folder) {
    const platform::Fd opened(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (flock(opened.get(), LOCK_EX | LOCK_NB) == 0) return false;
    return errno == EWOULDBLOCK;
}

// Whether process `pid` waits for a flock, as the kernel's table of locks shows.
bool waits_for_a_lock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, arrow, kind, advisory, mode;
        pid_t holder = 0;
        fields >> number >> arrow >> kind >> advisory >> mode >> holder;
        if (arrow == "->" && kind == "FLOCK" && holder == pid) return true;
    }
    return false;
}

// Waits up to ten seconds for `condition`; whether it came true.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class KeyringRace : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (bus == nullptr || *bus == '\0') {
            GTEST_SKIP() << "no D-Bus session bus: run inside tests/support/private-session";
        }
    }

    // Starts one child per folder at the same instant, each storing "secret <n>", the first with
    // the session's runtime folder and the others with `others_runtime`; the children's exit
    // statuses.
    static std::vector<int> race(const std::vector<std::filesystem::path>& folders,
                                 const RuntimeFolder& others_runtime) {
        (void)std::system("secret-tool clear service HoardKit");
        StartingLine line;
        std::vector<pid_t> children;
        for (std::size_t n = 0; n < folders.size(); ++n) {
            children.push_back(spawn([&, n] {
                if (n > 0) use_runtime_folder(others_runtime);
                return start(folders[n], line, "secret " + std::to_string(n));
            }));
        }
        line.start(static_cast<int>(children.size()));
        std::vector<int> statuses;
        for (const pid_t child : children) statuses.push_back(exit_status(child));
        return statuses;
    }
};

// The environments two starts may have: the same runtime folder, hence one lock file; another
// runtime folder; none, which puts the lock file in the cache folder. A key's safety depends on
// none of them sharing the lock.
std::vector<std::pair<std::string, RuntimeFolder>> environments(const TempDir& other_runtime) {
    const char* session = std::getenv("XDG_RUNTIME_DIR");
    return {
        {"one lock file", session ? RuntimeFolder(session) : std::nullopt},
        {"another runtime folder", other_runtime.path()},
        {"no runtime folder", std::nullopt},
    };
}

// Two starts on one new data folder: one makes the vault and its key, the other finds it made and
// opens it with that key; the keyring holds that one key, in the entry and in an item of its own,
// and a later start reads both starts' secrets.
TEST_F(KeyringRace, TwoStartsOnOneNewFolderShareOneKey) {
    const TempDir other_runtime;
    std::vector<std::string> lost;
    for (const auto& [environment, runtime] : environments(other_runtime)) {
        for (int round = 0; round < kRounds; ++round) {
            const TempDir dir;
            const auto statuses = race({dir.path(), dir.path()}, runtime);
            const int items = keyring_items();
            const int reread = exit_status(spawn([&] {
                return reopen_and_read(dir.path(), {"secret 0", "secret 1"});
            }));
            if (statuses != std::vector<int>{kStarted, kStarted} || items != 2 || reread != 0) {
                lost.push_back(environment + ", round " + std::to_string(round) + ": starts " +
                               std::to_string(statuses[0]) + "," + std::to_string(statuses[1]) +
                               ", keyring items " + std::to_string(items) + ", later start " +
                               std::to_string(reread));
            }
        }
    }
    EXPECT_TRUE(lost.empty()) << lost.size() << " rounds failed:\n"
                              << ::testing::PrintToString(lost);
}

// Two starts on two new data folders of one user: each makes its own vault and keeps its key in an
// item of its own, so both vaults open by themselves afterwards, whichever key the entry holds.
TEST_F(KeyringRace, TwoStartsOnTwoNewFoldersBothOpenLater) {
    const TempDir other_runtime;
    std::vector<std::string> lost;
    for (const auto& [environment, runtime] : environments(other_runtime)) {
        for (int round = 0; round < kRounds; ++round) {
            const TempDir first;
            const TempDir second;
            const auto statuses = race({first.path(), second.path()}, runtime);
            const int items = keyring_items();
            const int first_reread =
                exit_status(spawn([&] { return reopen_and_read(first.path(), {"secret 0"}); }));
            const int second_reread =
                exit_status(spawn([&] { return reopen_and_read(second.path(), {"secret 1"}); }));
            if (statuses != std::vector<int>{kStarted, kStarted} || items != 3 ||
                first_reread != 0 || second_reread != 0) {
                lost.push_back(environment + ", round " + std::to_string(round) + ": starts " +
                               std::to_string(statuses[0]) + "," + std::to_string(statuses[1]) +
                               ", keyring items " + std::to_string(items) + ", later starts " +
                               std::to_string(first_reread) + "," + std::to_string(second_reread));
            }
        }
    }
    EXPECT_TRUE(lost.empty()) << lost.size() << " rounds failed:\n"
                              << ::testing::PrintToString(lost);
}

// Four starts at once: two on one new data folder, in different environments, and one on each of
// two other new folders. Every vault ends with its own key, whichever key the entry holds when the
// slower start on the first folder unlocks: a later start reads every secret of every vault.
TEST_F(KeyringRace, FourStartsOnThreeNewFoldersKeepEveryVaultOnItsOwnKey) {
    const TempDir other_runtime;
    std::vector<std::string> lost;
    for (int round = 0; round < kRounds; ++round) {
        const TempDir shared;
        const TempDir second;
        const TempDir third;
        const auto statuses =
            race({shared.path(), shared.path(), second.path(), third.path()}, other_runtime.path());
        const std::vector<std::pair<const TempDir*, std::vector<std::string>>> expected = {
            {&shared, {"secret 0", "secret 1"}}, {&second, {"secret 2"}}, {&third, {"secret 3"}}};
        std::string rereads;
        for (const auto& [folder, secrets] : expected) {
            rereads += std::to_string(
                exit_status(spawn([&] { return reopen_and_read(folder->path(), secrets); })));
        }
        const int items = keyring_items();
        if (statuses != std::vector<int>(4, kStarted) || items != 4 || rereads != "000") {
            lost.push_back("round " + std::to_string(round) + ": starts " +
                           ::testing::PrintToString(statuses) + ", keyring items " +
                           std::to_string(items) + ", later starts " + rereads);
        }
    }
    EXPECT_TRUE(lost.empty()) << lost.size() << " rounds failed:\n"
                              << ::testing::PrintToString(lost);
}

// A vault made before the key check existed, without a secret, opened by two windows that bind it
// at once: the first finds the key of another data folder in the entry, the second the key of a
// folder that a start made in between. Both have looked at the vault before either may write (a
// third process holds the file's write lock meanwhile), so both bind; whichever writes first, the
// other finds a check that it did not choose on, writes nothing and takes that key, and a later
// start reads both windows' secrets. The lock is held shorter than a write waits for it, with
// either window writing first (the first stopped while the second takes the lock and binds), and
// longer, so that the first window's write fails once and is tried again.
TEST_F(KeyringRace, TwoWindowsThatBindAnOldVaultAtOnceEndOnOneKey) {
    using std::chrono::milliseconds;
    const struct {
        milliseconds hold;
        bool second_writes_first;
    } holds[] = {
        {milliseconds(2500), false}, {milliseconds(2500), true}, {milliseconds(6000), false}};
    for (const auto& [hold, second_writes_first] : holds) {
        SCOPED_TRACE("the write lock held " + std::to_string(hold.count()) + " ms" +
                     (second_writes_first ? ", the second window writing first" : ""));
        const TempDir old_vault;
        const TempDir resident;
        const TempDir new_folder;
        (void)std::system("secret-tool clear service HoardKit");
        StartingLine writer_line;
        // Where the second window waits, unlocked, before it stores its secret, when it writes
        // first: the first window then writes before any secret speaks for the second's key.
        StartingLine store_line;
        // A start that makes a vault on `folder`, in a child: its exit status, 0 when made.
        const auto make_vault = [&](const TempDir& folder) {
            return exit_status(spawn([&] {
                writer_line.leave();
                store_line.leave();
                auto vault = open_vault(folder.path());
                return vault && vault->init_vault() ? 0 : 1;
            }));
        };
        // The old vault, then the vault of the folder whose key the entry holds.
        ASSERT_EQ(make_vault(old_vault), 0);
        ASSERT_EQ(make_vault(resident), 0);
        // A process holds the file's write lock until the line lets it go; an open connection
        // must not cross a fork, so the parent keeps none.
        const pid_t writer = spawn([&] {
            store_line.leave();
            test_support::RawDb db(old_vault.path() / "vault.db");
            db.exec("DELETE FROM key_check");
            db.exec("BEGIN IMMEDIATE");
            writer_line.wait_for_start();
            db.exec("COMMIT");
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        writer_line.wait_until_ready(1);

        // A window on the vault: the automatic unlock, then one secret stored.
        const auto window = [&](const std::string& secret, bool waits_to_store) {
            return spawn([&, secret, waits_to_store] {
                writer_line.leave();
                if (!waits_to_store) store_line.leave();
                auto vault = open_vault(old_vault.path());
                if (!vault) return kNoDatabase;
                if (!vault->unlock_auto().value_or(false)) return kNotUnlocked;
                if (waits_to_store) store_line.wait_for_start();
                return vault->add_item("p", nlohmann::json::object(), secret) ? kStarted
                                                                              : kNotStored;
            });
        };
        const auto held_since = std::chrono::steady_clock::now();
        const pid_t first = window("secret 0", false);
        std::this_thread::sleep_for(milliseconds(500));
        ASSERT_EQ(make_vault(new_folder), 0);
        // The second window comes late enough that its wait outlasts the longer hold.
        std::this_thread::sleep_until(held_since + milliseconds(1500));
        const pid_t second = window("secret 1", second_writes_first);
        std::this_thread::sleep_until(held_since + hold);
        if (second_writes_first) kill(first, SIGSTOP);
        writer_line.release();
        EXPECT_EQ(exit_status(writer), 0);
        if (second_writes_first) {
            store_line.wait_until_ready(1);
            kill(first, SIGCONT);
        }
        EXPECT_EQ(exit_status(first), kStarted);
        store_line.release();
        EXPECT_EQ(exit_status(second), kStarted);
        EXPECT_EQ(exit_status(spawn([&] {
                      return reopen_and_read(old_vault.path(), {"secret 0", "secret 1"});
                  })),
                  0);
        EXPECT_EQ(exit_status(spawn([&] { return reopen_and_read(resident.path(), {}); })), 0);
    }
}

// While the keyring answers the start that makes a vault only after a long stall (a prompt, a busy
// daemon), a second start on the same new folder waits for it instead of failing on the file's
// lock, then opens the vault it made.
TEST_F(KeyringRace, ASecondStartWaitsForAStartThatTheKeyringStalls) {
    (void)std::system("secret-tool clear service HoardKit");
    const TempDir dir;
    StartingLine line;
    std::vector<pid_t> children;
    for (int n = 0; n < 2; ++n) {
        children.push_back(
            spawn([&, n] { return start(dir.path(), line, "secret " + std::to_string(n)); }));
    }
    line.wait_until_ready(2);
    {
        StalledKeyring stalled;
        line.release();
        std::this_thread::sleep_for(std::chrono::seconds(10));
    }
    std::vector<int> statuses;
    for (const pid_t child : children) statuses.push_back(exit_status(child));
    EXPECT_EQ(statuses, (std::vector<int>{kStarted, kStarted}));
    EXPECT_EQ(keyring_items(), 2);
    EXPECT_EQ(exit_status(spawn([&] {
                  return reopen_and_read(dir.path(), {"secret 0", "secret 1"});
              })),
              0);
}

// A start that waits for the start making the vault waits only while that one lives: when it dies
// before its meta row, the waiting start makes the vault itself.
TEST_F(KeyringRace, AStartMakesTheVaultWhenTheStartItWaitsForDies) {
    (void)std::system("secret-tool clear service HoardKit");
    const TempDir dir;
    StartingLine maker_line;
    StartingLine waiter_line;
    const pid_t maker = spawn([&] {
        waiter_line.leave();
        return start(dir.path(), maker_line, "lost");
    });
    const pid_t waiter = spawn([&] {
        maker_line.leave();
        return start(dir.path(), waiter_line, "secret 0");
    });
    maker_line.wait_until_ready(1);
    waiter_line.wait_until_ready(1);
    StalledKeyring stalled;
    maker_line.release();
    ASSERT_TRUE(eventually([&] { return folder_is_locked(dir.path()); }))
        << "the first start never began to make the vault";

    waiter_line.release();
    ASSERT_TRUE(eventually([&] { return waits_for_a_lock(waiter); }))
        << "the second start never waited for the first";
    kill(maker, SIGKILL);
    exit_status(maker);
    stalled.resume();

    EXPECT_EQ(exit_status(waiter), kStarted);
    EXPECT_EQ(exit_status(spawn([&] { return reopen_and_read(dir.path(), {"secret 0"}); })), 0);
}

// A process that holds the entry's lock and is stopped (Ctrl+Z, a debugger) delays a first start
// by the lock's patience and no more: the start makes its vault, and the vault opens by itself
// afterwards.
TEST_F(KeyringRace, AStoppedHolderOfTheLockDelaysAStartOnlyBriefly) {
    (void)std::system("secret-tool clear service HoardKit");
    const TempDir dir;
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const platform::Fd report_read(report[0]);
    platform::Fd report_write(report[1]);
    const pid_t holder = spawn([&] {
        auto held = platform::UserLock::take(std::chrono::seconds(30));
        if (!held || write(report_write.get(), "x", 1) != 1) return 1;
        raise(SIGSTOP);
        return 0;
    });
    report_write = platform::Fd(-1);
    char byte = 0;
    ASSERT_EQ(read(report_read.get(), &byte, 1), 1) << "the holder never took the lock";

    StartingLine line;
    const auto before = std::chrono::steady_clock::now();
    const pid_t starter = spawn([&] { return start(dir.path(), line, "secret 0"); });
    line.start(1);
    const int status = exit_status(starter);
    const auto took = std::chrono::steady_clock::now() - before;
    kill(holder, SIGKILL);
    exit_status(holder);

    EXPECT_EQ(status, kStarted);
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_EQ(exit_status(spawn([&] { return reopen_and_read(dir.path(), {"secret 0"}); })), 0);
}

}  // namespace
}  // namespace hk::vault
