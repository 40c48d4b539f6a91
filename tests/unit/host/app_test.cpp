/*
 * Exercises the host application object: parsing of channel references, the per-type state
 * registry, and the main loop that carries answers, channel messages and exit requests from worker
 * threads to the thread running run_main_loop. The loop tests build an app through AppBuilder with
 * an invoke handler and dispatch one Call whose handler starts a task with run_task. They then
 * check what the sinks and responders received, on which thread, and how long the end took.
 * SlowPage confirms delivery late or never, so the tests can observe the end waiting for earlier
 * messages, bounded by App::kDeliveryWait.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include <glib.h>
#include <gtest/gtest.h>

#include "host/app.hpp"

namespace {

using hk::host::App;
using hk::host::AppBuilder;
using hk::host::Call;

// After the case-sensitive prefix, one optional "+" and decimal digits over the whole 32-bit range
// are accepted. 4294967296 is 2^32 and overflows; a lone sign, a doubled sign, a minus, a space or
// trailing text are all refused.
TEST(ChannelRef, ParsesTheIdAndRefusesEverythingElse) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> id;
    };
    const Case cases[] = {
        {"__CHANNEL__:7", 7u},
        {"__CHANNEL__:+7", 7u},
        {"__CHANNEL__:4294967295", 4294967295u},
        {"__CHANNEL__:0", 0u},
        {"__CHANNEL__:4294967296", std::nullopt},
        {"__CHANNEL__:", std::nullopt},
        {"__CHANNEL__:+", std::nullopt},
        {"__CHANNEL__:++7", std::nullopt},
        {"__CHANNEL__:-1", std::nullopt},
        {"__CHANNEL__:7x", std::nullopt},
        {"__CHANNEL__: 7", std::nullopt},
        {"__channel__:7", std::nullopt},
        {"7", std::nullopt},
    };
    // value_or(12345) turns a wrongly refused input into a plain mismatch instead of reading an
    // empty result. Each refusal must quote the whole input in its message.
    for (const Case& c : cases) {
        auto id = hk::host::parse_channel_ref(c.text);
        if (c.id) {
            EXPECT_EQ(id.value_or(12345), *c.id) << c.text;
        } else {
            ASSERT_FALSE(id) << c.text;
            EXPECT_EQ(id.error(), std::string("invalid channel value `") + c.text +
                                      "`, expected a string in the `__CHANNEL__:ID` format");
        }
    }
}

// A registered state type whose default value is 0, so reading 3 shows that the instance given to
// manage was stored.
struct Counter {
    int value = 0;
};

// state<T> returns the stored instance; try_state returns nullptr for a type that was never
// managed, instead of failing.
TEST(Registry, OneStatePerType) {
    AppBuilder builder;
    builder.manage<Counter>(Counter{3});
    auto app = builder.build({});
    EXPECT_EQ(app->state<Counter>().value, 3);
    EXPECT_EQ(app->try_state<std::string>(), nullptr);
}

// Registering the same type twice must end the process with status 101 and an error output
// matching "already registered". EXPECT_EXIT runs the block in a child process, so the test binary
// itself survives.
TEST(RegistryDeathTest, ASecondStateOfTheSameTypeIsFatal) {
    EXPECT_EXIT(
        {
            AppBuilder builder;
            builder.manage<Counter>();
            builder.manage<Counter>();
        },
        testing::ExitedWithCode(101), "already registered");
}

// Answers and channel messages from worker threads arrive on the main thread, in order, once.
TEST(MainLoop, TasksAnswerAndSendOnTheMainThread) {
    // Channel deliveries and the answer envelope both append to these two lists, so their
    // interleaving and the thread of each delivery are checked together.
    std::vector<std::string> received;
    std::vector<std::thread::id> threads;
    // Holds raw pointers to the locals above; those locals outlive the main loop that calls
    // deliver.
    struct Sink : hk::host::ChannelSink {
        std::vector<std::string>* out;
        std::vector<std::thread::id>* threads;
        void deliver(std::uint32_t id, const std::string& message) override {
            out->push_back(std::to_string(id) + ":" + message);
            threads->push_back(std::this_thread::get_id());
        }
    };
    auto sink = std::make_shared<Sink>();
    sink->out = &received;
    sink->threads = &threads;

    AppBuilder builder;
    builder.invoke_handler([](Call& call) {
        if (call.command != "work") return false;
        // The id 9 comes from the reference text and prefixes each delivery recorded by the Sink.
        auto channel = call.channel("__CHANNEL__:9");
        // The task runs on a worker thread, and the channel and responder are captured by copy so
        // they remain usable after the handler returns. The second resolve must be dropped, and
        // exit(42) must still let the earlier sends and the answer reach the main thread first.
        call.app.run_task([channel = *channel, responder = call.responder, &app = call.app] {
            for (int i = 0; i < 3; ++i) channel.send(i);
            responder.resolve("done");
            responder.resolve("twice");
            app.exit(42);
        });
        return true;
    });
    auto app = builder.build({});
    hk::host::Responder responder([&](std::string envelope) {
        received.push_back(envelope);
        threads.push_back(std::this_thread::get_id());
    });
    // The sink travels with the call, so channels created in the handler deliver to it.
    Call call{"work", nlohmann::json::object(), *app, responder, sink};
    app->dispatch(call);
    // The loop returns the status passed to exit, but only after the worker's queued deliveries
    // have run.
    EXPECT_EQ(app->run_main_loop(), 42);

    // Messages arrive in send order and before the answer, and only the first resolve produces an
    // envelope.
    EXPECT_EQ(received, (std::vector<std::string>{"9:0", "9:1", "9:2", R"({"ok":"done"})"}));
    for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

// A page that has its channel messages only a while after the application starts to end: it
// reports them delivered `delay` after the first close, or never. Like the web view's page, it
// keeps the callback of its latest close only.
struct SlowPage : hk::host::ChannelSink {
    // When unset, the page never reports, and the end can only come from the host's own wait.
    std::optional<std::chrono::milliseconds> delay;
    std::function<void()> during_end;  // runs once, at the first close
    std::vector<std::string> handed_over;
    // Counts every close; only the first one runs the hook and starts the timer.
    int closes = 0;
    bool reported = false;
    // Callback of the latest close. It is replaced on each close and cleared when run, so it runs
    // at most once.
    std::function<void()> closed;
    void deliver(std::uint32_t, const std::string& message) override {
        handed_over.push_back(message);
    }
    // The callback is stored before the count check, so a later close still replaces the one the
    // timer will call.
    void close(std::function<void()> done) override {
        closed = std::move(done);
        if (++closes > 1) return;
        // exchange empties during_end before calling it, so a hook that leads to another close
        // cannot run itself again.
        if (auto hook = std::exchange(during_end, {})) hook();
        if (!delay) return;
        // One-shot timer on the default GLib context that receives the page as a raw pointer. The
        // tests keep the shared_ptr alive past run_main_loop, so the page still exists when the
        // timer fires.
        g_timeout_add(
            static_cast<guint>(delay->count()),
            [](gpointer self) {
                auto& page = *static_cast<SlowPage*>(self);
                page.reported = true;
                // exchange clears closed before calling it, so the stored callback runs once even
                // if calling it leads to another close.
                if (page.closed) std::exchange(page.closed, {})();
                return G_SOURCE_REMOVE;
            },
            this);
    }
};

// The end comes after every message sent before it has reached the page of an earlier call, and
// a page that never takes them delays it by the wait only.
TEST(MainLoop, TheEndWaitsUntilThePagesHaveTheMessagesSentBeforeIt) {
    // Two rounds: a page that reports 300 ms after the first close, and one that never reports.
    for (std::optional<std::chrono::milliseconds> delay :
         {std::optional(std::chrono::milliseconds(300)),
          std::optional<std::chrono::milliseconds>()}) {
        auto page = std::make_shared<SlowPage>();
        page->delay = delay;
        AppBuilder builder;
        builder.invoke_handler([](Call& call) {
            call.app.run_task([channel = *call.channel("__CHANNEL__:1"), &app = call.app] {
                for (int i = 0; i < 3; ++i) channel.send(i);
                app.exit(7);
            });
            return true;
        });
        auto app = builder.build({});
        Call call{"install", nlohmann::json::object(), *app,
                  hk::host::Responder([](std::string) {}), page};
        app->dispatch(call);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(app->run_main_loop(), 7);
        const auto took = std::chrono::steady_clock::now() - started;
        // All three messages reach the page in both rounds; only the report differs.
        EXPECT_EQ(page->handed_over, (std::vector<std::string>{"0", "1", "2"}));
        EXPECT_EQ(page->reported, delay.has_value());
        if (delay) {
            // For this to hold, App::kDeliveryWait must be longer than 300 ms: the end waits for
            // the report but not for the full wait.
            EXPECT_GE(took, *delay);
            EXPECT_LT(took, App::kDeliveryWait);
        } else {
            // Without a report, the end comes only once the whole wait has passed.
            EXPECT_GE(took, App::kDeliveryWait);
        }
    }
}

// A second request to end (the window closed again) while the end waits for the page joins that
// end: the page is closed once, the end comes when it has the messages, with the first status.
TEST(MainLoop, ASecondExitJoinsTheEndInProgress) {
    auto page = std::make_shared<SlowPage>();
    page->delay = std::chrono::milliseconds(300);
    AppBuilder builder;
    builder.invoke_handler([](Call& call) {
        call.app.run_task([channel = *call.channel("__CHANNEL__:1"), &app = call.app] {
            channel.send(0);
            app.exit(7);
        });
        return true;
    });
    auto app = builder.build({});
    // Calls exit(9) from inside the first close, that is, while the end is already waiting on the
    // page.
    page->during_end = [&app = *app] { app.exit(9); };
    Call call{"install", nlohmann::json::object(), *app, hk::host::Responder([](std::string) {}),
              page};
    app->dispatch(call);
    const auto started = std::chrono::steady_clock::now();
    // The first status, 7, wins over the 9 requested during the end.
    EXPECT_EQ(app->run_main_loop(), 7);
    const auto took = std::chrono::steady_clock::now() - started;
    // The second exit neither closes the page again nor ends early: the end still waits for the
    // 300 ms report.
    EXPECT_EQ(page->closes, 1);
    EXPECT_TRUE(page->reported);
    EXPECT_GE(took, *page->delay);
    EXPECT_LT(took, App::kDeliveryWait);
}

// What a responder's deliverer holds (a web view's reply) is released on the main thread, also
// when a worker thread holds the last copy of the responder, answered or not.
TEST(MainLoop, DeliverersAreReleasedOnTheMainThread) {
    auto app = AppBuilder().build({});
    std::vector<std::thread::id> released_on;
    std::atomic<bool> delivered{false};
    // Records the thread it is destroyed on. The second destruction ends the loop, so
    // run_main_loop returns only after both deliverers are gone.
    struct Held {
        App* app;
        std::vector<std::thread::id>* released_on;
        ~Held() {
            released_on->push_back(std::this_thread::get_id());
            if (released_on->size() == 2) app->exit(0);
        }
    };
    // Each call builds a responder whose deliverer owns a fresh Held, so that responder holds the
    // only references to it.
    auto responder = [&] {
        auto held = std::make_shared<Held>(app.get(), &released_on);
        return hk::host::Responder([held, &delivered](std::string) { delivered = true; });
    };
    // The worker owns the last copies of both responders, one answered and one never answered. It
    // spins until the answer has been delivered on the main thread and then drops both as its
    // lambda ends, yet the Held destructors must still run on the main thread. delivered is atomic
    // because the main thread writes it and the worker reads it.
    std::thread worker([answered = responder(), dropped = responder(), &delivered] {
        answered.resolve(1);
        while (!delivered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_EQ(app->run_main_loop(), 0);
    worker.join();
    EXPECT_EQ(released_on, (std::vector<std::thread::id>(2, std::this_thread::get_id())));
}

TEST(Dispatch, UnknownCommandsAreRejectedByTheHost) {
    AppBuilder builder;
    // A handler returning false marks the command as unknown, and the host then answers with the
    // error envelope naming it.
    builder.invoke_handler([](Call&) { return false; });
    auto app = builder.build({});
    std::string answer;
    hk::host::Responder responder([&](std::string envelope) { answer = envelope; });
    Call call{"nope", nlohmann::json::object(), *app, responder, nullptr};
    app->dispatch(call);
    EXPECT_EQ(answer, R"({"err":"Command nope not found"})");
    // Refused commands get a separate fixed text that also names the command.
    EXPECT_EQ(App::not_allowed_text("seed"), "Command seed not allowed by ACL");
}

}  // namespace
