#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/credential_store.hpp"
#include "platform/data_dirs.hpp"
#include "platform/diagnostics.hpp"
#include "platform/random.hpp"
#include "platform/threads.hpp"
#include "scoped_env.hpp"

namespace hk::platform {
namespace {

using test_support::ScopedEnv;

TEST(DataFolder, FollowsXdgDataHomeThenHome) {
    struct Case {
        std::optional<std::string> home, data, cache, expected;
    };
    const Case cases[] = {
        {"/home/u", std::nullopt, std::nullopt, "/home/u/.local/share/HoardKit/HoardKit/data"},
        {"/home/u", "/xdg/data", std::nullopt, "/xdg/data/HoardKit/HoardKit/data"},
        {"/home/u", "relative/data", "", "/home/u/.local/share/HoardKit/HoardKit/data"},
        {std::nullopt, "/xdg/data", "/xdg/cache", "/xdg/data/HoardKit/HoardKit/data"},
        // the cache root must resolve as well
        {std::nullopt, "/xdg/data", std::nullopt, std::nullopt},
        {std::nullopt, "/xdg/data", "cache", std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"relative/home", std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, "/xdg/cache", std::nullopt},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        env.set("HOME", c.home);
        env.set("XDG_DATA_HOME", c.data);
        env.set("XDG_CACHE_HOME", c.cache);
        auto folder = data_folder();
        if (c.expected) {
            ASSERT_TRUE(folder) << *c.expected;
            EXPECT_EQ(folder->string(), *c.expected);
        } else {
            ASSERT_FALSE(folder);
            EXPECT_EQ(folder.error(), "Не удалось определить папку данных");
        }
    }
}

TEST(RandomBytes, FillsLargeAndSmallBuffersWithFreshBytes) {
    std::vector<std::uint8_t> a(1 << 20), b(1 << 20);
    random_bytes(a);
    random_bytes(b);
    EXPECT_NE(a, b);
    std::size_t zeros = 0;
    for (auto byte : a) zeros += byte == 0;
    EXPECT_LT(zeros, a.size() / 128);  // about 1/256 expected
    random_bytes(std::span<std::uint8_t>());
}

TEST(TestStores, MemoryKeepsTheLastWriteAndRefusingRefuses) {
    auto memory = make_memory_store();
    EXPECT_EQ(memory->read().value(), std::nullopt);
    ASSERT_TRUE(memory->write("first"));
    ASSERT_TRUE(memory->write("second"));
    EXPECT_EQ(memory->read().value(), "second");

    auto refusing = make_refusing_store();
    auto written = refusing->write("x");
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with("Platform secure storage failure: "))
        << written.error();
    EXPECT_EQ(refusing->read().value(), std::nullopt);
}

// The real Secret Service client when no bus can be reached: this process points its session bus
// at a socket that does not exist before libsecret first connects.
TEST(SecretService, UnreachableBusIsAnAccessError) {
    ScopedEnv env;
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/hoardkit-test-bus");
    auto store = make_secret_service_store();
    auto written = store->write("c2VjcmV0");
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with("Couldn't access platform secure storage: "))
        << written.error();
    EXPECT_FALSE(store->read());
}

// The job runs, and is done when the call returns, on a thread of its own whose stack is the size
// asked for, larger than a thread's default.
TEST(OwnStack, RunsTheJobOnAThreadWithTheStackSizeAskedFor) {
    constexpr std::size_t kStack = 16 * 1024 * 1024;
    std::size_t stack = 0;
    bool other_thread = false;
    const pthread_t caller = pthread_self();
    auto ran = run_on_own_stack(kStack, "hk-test", [&] {
        other_thread = pthread_equal(pthread_self(), caller) == 0;
        pthread_attr_t attributes;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
    });
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_TRUE(other_thread);
    EXPECT_GE(stack, kStack);
}

// What `write` puts on the process's standard error.
std::string captured_stderr(const std::function<void()>& write) {
    testing::internal::CaptureStderr();
    write();
    return testing::internal::GetCapturedStderr();
}

// Each diagnostic is one line on a terminal, whatever its text: control characters come out as
// escapes, everything else byte for byte.
TEST(Diagnostics, ControlCharactersAreWrittenVisibly) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view text, line;
    };
    const Case cases[] = {
        {"init: creating DEK + meta", "[vault] init: creating DEK + meta\n"},
        {"Сроки \\x1b\tтаб", "[vault] Сроки \\x1b\tтаб\n"},
        {"T\r[vault] init: forged", "[vault] T\\r[vault] init: forged\n"},
        {"http://x/\n[vault] init: forged", "[vault] http://x/\\n[vault] init: forged\n"},
        {"\x1b[2K\v\f\x7f\x01\x1f"sv, "[vault] \\x1b[2K\\x0b\\x0c\\x7f\\x01\\x1f\n"},
        {"a\0b"sv, "[vault] a\\x00b\n"},
        // C1 controls and the separators; the characters around them stay.
        {"\u0080|\u0085|\u009f|\u00a0|\u2027|\u2028|\u2029|\u202f",
         "[vault] \\u0080|\\u0085|\\u009f|\u00a0|\u2027|\\u2028|\\u2029|\u202f\n"},
        // Marks that reorder the line on a terminal that lays out both directions; their
        // neighbours stay.
        {"http://user \u202eexe.txt\u202c ok", "[vault] http://user \\u202eexe.txt\\u202c ok\n"},
        {"\u061b|\u061c|\u061d|\u200d|\u200e|\u200f|\u2010|\u2029|\u202a|\u202b|\u202c|\u202d|"
         "\u202e|\u202f|\u2065|\u2066|\u2067|\u2068|\u2069|\u206a",
         "[vault] \u061b|\\u061c|\u061d|\u200d|\\u200e|\\u200f|\u2010|\\u2029|\\u202a|\\u202b|"
         "\\u202c|\\u202d|\\u202e|\u202f|\u2065|\\u2066|\\u2067|\\u2068|\\u2069|\u206a\n"},
        // Continuation bytes 0x80..0x9f of valid characters stay.
        {"р\U0001F600\u0440", "[vault] р\U0001F600\u0440\n"},
        // Bytes that are no UTF-8 stay, but a lone 0x80..0x9f is escaped.
        {"\x85|\x9b|\xa0|\xff|\xc1\x85|\xe0\x82\x85|\xed\xa0\x80|\xe2\x80",
         "[vault] \\x85|\\x9b|\xa0|\xff|\xc1\\x85|\xe0\\x82\\x85|\xed\xa0\\x80|\xe2\\x80\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(captured_stderr([&] { diagnostic("vault", c.text); }), c.line) << c.text;
    }
    EXPECT_EQ(captured_stderr([] { diagnostic("a\rb", ""); }), "[a\\rb] \n");
}

TEST(DiagnosticsDeathTest, TheFatalReportIsWrittenVisibly) {
    EXPECT_EXIT(fatal("failed: T\r[vault] init: forged\x1b[2K\u2028"),
                testing::ExitedWithCode(kFatalExitStatus),
                R"(failed: T\\r\[vault\] init: forged\\x1b\[2K\\u2028
)");
}

}  // namespace
}  // namespace hk::platform
