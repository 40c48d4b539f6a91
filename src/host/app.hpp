#pragma once

// The desktop host: an application with a registry of shared states, one command handler, a task
// runner for commands that must not block the window, and the GTK/WebKit window that shows the
// embedded page. The host knows no command: every call from the page goes to the one handler that
// start-up installs.
//
// Threads: the main thread runs the GLib main loop, creates the window and calls the command
// handler. Everything that touches GTK or WebKit happens there; other threads hand work to it with
// post_to_main(). Responder and Channel may be used from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/assets.hpp"
#include "platform/diagnostics.hpp"
#include "result.hpp"

namespace hk::host {

class App;

// Runs `fn` on the main thread: at once when called there, else from the main loop.
void post_to_main(std::function<void()> fn);

// A call's payload sent as bytes rather than JSON.
struct RawBytes {
    std::vector<std::uint8_t> bytes;
};
using Payload = std::variant<nlohmann::json, RawBytes>;

// Answers one call, once; later answers are ignored. Usable from any thread: the answer is
// delivered on the main thread. An answer travels as the JSON text {"ok":<value>} or
// {"err":<value>}.
class Responder {
  public:
    using Deliver = std::function<void(std::string envelope)>;
    explicit Responder(Deliver deliver);

    void resolve(const nlohmann::json& value) const;
    // Resolves with an already serialised JSON value.
    void resolve_json_text(std::string_view json_text) const;
    void reject(const nlohmann::json& value) const;
    // Rejects with a text (the usual form of a command error).
    void reject_text(std::string_view text) const { reject(nlohmann::json(std::string(text))); }

  private:
    void send(std::string envelope) const;
    struct State;
    std::shared_ptr<State> state_;
};

// Where the messages of a page's channels go; called on the main thread only.
class ChannelSink {
  public:
    virtual ~ChannelSink() = default;
    virtual void deliver(std::uint32_t channel_id, const std::string& message_json) = 0;
    // The application ends: calls `done` once every message delivered so far has reached the
    // page, or can no longer reach it. Called once. A sink that hands its messages over at once
    // keeps this default.
    virtual void close(std::function<void()> done) { done(); }
};

// A one-way channel from native code to the page. send() works from any thread; messages arrive
// in the order sent. A channel whose page has gone away drops its messages.
class Channel {
  public:
    Channel(std::uint32_t id, std::shared_ptr<ChannelSink> sink)
        : id_(id), sink_(std::move(sink)) {}

    std::uint32_t id() const { return id_; }
    void send(const nlohmann::json& message) const { send_json_text(message.dump()); }
    void send_json_text(std::string message_json) const;

  private:
    std::uint32_t id_;
    std::shared_ptr<ChannelSink> sink_;
};

// Reads the id of a channel argument "__CHANNEL__:<id>" (id: unsigned 32-bit decimal, a leading
// "+" accepted). The error is the rejection text for a malformed value.
Result<std::uint32_t> parse_channel_ref(std::string_view text);

// One command call from the page, as the command handler receives it.
struct Call {
    std::string command;
    Payload payload;
    App& app;
    Responder responder;
    std::shared_ptr<ChannelSink> channels;  // the calling page's channels

    // The channel that the page passed as `text` ("__CHANNEL__:<id>").
    Result<Channel> channel(std::string_view text) const;
};

// Returns true when it knows the command (the call is then answered now or later by a task);
// false leaves the call to the host, which rejects it with "Command <name> not found".
using CommandHandler = std::function<bool(Call&)>;

// Settings of one window.
struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";  // relative to the app's own origin
    std::string title;
    int width = 800;
    int height = 600;
    std::optional<int> min_width;
    std::optional<int> min_height;
    bool resizable = true;
    bool decorated = true;
};

// The compiled-in context that start-up hands to the host.
struct AppContext {
    std::string product_name;
    // The application id, in reverse-domain form: the program name, the Wayland app id and X11
    // class of the windows, and the name of the web view's data folders.
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::string content_security_policy;
    const AssetTable* assets = nullptr;
    std::vector<std::string> window_icons_png;  // the default window icon in several sizes
};

// A window of the running application.
class Window {
  public:
    virtual ~Window() = default;
    virtual void set_title(const std::string& title) = 0;
};

// The origin that the page is served from in the window: "hoardkit://app".
inline constexpr std::string_view kAppScheme = "hoardkit";
inline constexpr std::string_view kAppOrigin = "hoardkit://app";

class App {
  public:
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App();

    // The state registered for type T; a missing one is a fatal error.
    template <class T>
    T& state() const {
        if (T* s = try_state<T>()) return *s;
        platform::fatal(std::string("state ") + typeid(T).name() + " was never registered");
    }
    template <class T>
    T* try_state() const {
        auto it = states_.find(std::type_index(typeid(T)));
        return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    const AppContext& context() const { return context_; }

    // Runs `task` on a worker thread (its own, detached). The task may answer calls, send on
    // channels and post to the main loop; it must not touch GTK or WebKit. The application's end
    // does not wait for it: the process may end at any point of the task, so what it writes must
    // be whole at every point (an SQLite transaction, a single keyring call).
    void run_task(std::function<void()> task);

    // Ends the main loop from any thread; the process then ends with `status`. Used when the
    // window is closed, for the test host's signals, and for the orderly end after an installer
    // has started: the loop finishes the current event first, so no command on the main thread
    // is interrupted. Whatever was handed to the main loop before (channel messages, answers) is
    // delivered first, and the loop ends once the pages of the calls so far have their channel
    // messages, or after kDeliveryWait when a page does not take them; a call that a task has not
    // answered yet does not hold it up. A request while the end is under way joins it and keeps
    // its status.
    void exit(int status);
    static constexpr std::chrono::milliseconds kDeliveryWait{5000};

    // The window with this label, or nullptr (also in a host without windows).
    Window* window(std::string_view label) const;

    // Hands a call to the command handler; answers "Command <name> not found" when it declines.
    // Called on the main thread.
    void dispatch(Call& call);
    // The rejection of a call from a page outside the app's own origin.
    static std::string not_allowed_text(std::string_view command);

    // Runs the main loop on the calling (main) thread until exit(); returns the status.
    int run_main_loop();

    // For front ends: register a window by label.
    void add_window(std::string label, std::unique_ptr<Window> window);
    void close_windows() { windows_.clear(); }
    void run_setup_hook();

  private:
    friend class AppBuilder;
    // The calling thread becomes the main thread.
    App(std::unordered_map<std::type_index, std::shared_ptr<void>> states,
        std::function<void(App&)> setup, CommandHandler handler, AppContext context);

    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
    std::function<void(App&)> setup_;
    CommandHandler handler_;
    AppContext context_;
    std::vector<std::pair<std::string, std::unique_ptr<Window>>> windows_;
    struct Loop;
    std::shared_ptr<Loop> loop_;
};

class AppBuilder {
  public:
    // Registers the shared state of type T, built in place from `args`. A second state of the
    // same type is a fatal error.
    template <class T, class... Args>
    AppBuilder& manage(Args&&... args) {
        auto [it, inserted] =
            states_.try_emplace(std::type_index(typeid(T)), std::shared_ptr<void>());
        if (!inserted)
            platform::fatal(std::string("state ") + typeid(T).name() + " is already registered");
        it->second = std::make_shared<T>(std::forward<Args>(args)...);
        return *this;
    }

    // Called once when the main loop starts, after the windows exist.
    AppBuilder& setup(std::function<void(App&)> hook);
    // The one handler of every command call.
    AppBuilder& invoke_handler(CommandHandler handler);

    // The application without windows, for front ends of its own (the test host).
    std::unique_ptr<App> build(AppContext context);

    // Builds the application, opens its windows with the page, calls the setup hook and runs the
    // main loop until the application exits. Returns the exit status, or an error text when the
    // display or the window cannot be set up.
    Result<int> run(AppContext context);

  private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
    std::function<void(App&)> setup_;
    CommandHandler handler_;
};

}  // namespace hk::host
