#include "host/app.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>
#include <thread>
#include <utility>

#include <glib.h>

#include "platform/handle.hpp"
#include "result.hpp"

namespace hk::host {

namespace {

// The thread that built the application: the one that runs the main loop.
std::atomic<std::thread::id> g_main_thread{};

gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

// An answer may quote bytes that are no UTF-8 (a command name from a request line, say): they are
// written as U+FFFD instead of making the writer throw.
std::string answer_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Runs `fn` from the main loop, after everything handed to it before.
void queue_on_main(std::function<void()> fn) {
    platform::Handle<GSource, g_source_unref> source(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(source.get(), run_posted, new std::function<void()>(std::move(fn)),
                          delete_posted);
    g_source_attach(source.get(), nullptr);
}

// The end of a main loop: once every sink has reported its messages delivered, or once the wait
// is over, whichever comes first.
class Ending {
  public:
    static void start(GMainLoop* loop, const std::vector<std::shared_ptr<ChannelSink>>& sinks,
                      std::chrono::milliseconds wait) {
        std::shared_ptr<Ending> ending(new Ending(loop, sinks.size() + 1));
        ending->timeout_ =
            g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()), on_timeout,
                               new std::shared_ptr<Ending>(ending), release);
        for (const auto& sink : sinks) sink->close([ending] { ending->one_done(); });
        ending->one_done();
    }

  private:
    Ending(GMainLoop* loop, std::size_t waiting)
        : loop_(g_main_loop_ref(loop)), waiting_(waiting) {}

    void one_done() {
        if (--waiting_ == 0) end();
    }

    void end() {
        if (ended_) return;
        ended_ = true;
        if (timeout_ != 0) g_source_remove(std::exchange(timeout_, 0));
        g_main_loop_quit(loop_.get());
    }

    static gboolean on_timeout(gpointer data) {
        Ending& ending = **static_cast<std::shared_ptr<Ending>*>(data);
        ending.timeout_ = 0;
        ending.end();
        return G_SOURCE_REMOVE;
    }

    static void release(gpointer data) { delete static_cast<std::shared_ptr<Ending>*>(data); }

    platform::Handle<GMainLoop, g_main_loop_unref> loop_;
    std::size_t waiting_;
    guint timeout_ = 0;
    bool ended_ = false;
};

}  // namespace

void post_to_main(std::function<void()> fn) {
    std::thread::id main = g_main_thread.load();
    if (main == std::thread::id() || main == std::this_thread::get_id()) {
        fn();
        return;
    }
    queue_on_main(std::move(fn));
}

// The deliverer may hold objects of the main thread (a web view's reply): it runs and is destroyed
// there, also when the last copy of an unanswered responder goes away on a worker thread.
struct Responder::State {
    std::atomic<bool> answered{false};
    Deliver deliver;
    ~State() {
        if (deliver) post_to_main([unused = std::move(deliver)] {});
    }
};

Responder::Responder(Deliver deliver) : state_(std::make_shared<State>()) {
    state_->deliver = std::move(deliver);
}

void Responder::send(std::string envelope) const {
    if (state_->answered.exchange(true)) return;
    post_to_main([deliver = std::move(state_->deliver), envelope = std::move(envelope)]() mutable {
        deliver(std::move(envelope));
    });
}

void Responder::resolve(const nlohmann::json& value) const {
    send("{\"ok\":" + answer_text(value) + "}");
}

void Responder::resolve_json_text(std::string_view json_text) const {
    send("{\"ok\":" + std::string(json_text) + "}");
}

void Responder::reject(const nlohmann::json& value) const {
    send("{\"err\":" + answer_text(value) + "}");
}

void Channel::send_json_text(std::string message_json) const {
    post_to_main([sink = sink_, id = id_, message = std::move(message_json)] {
        if (sink) sink->deliver(id, message);
    });
}

Result<std::uint32_t> parse_channel_ref(std::string_view text) {
    constexpr std::string_view kPrefix = "__CHANNEL__:";
    auto malformed = [&] {
        return fail("invalid channel value `" + std::string(text) +
                    "`, expected a string in the `__CHANNEL__:ID` format");
    };
    if (!text.starts_with(kPrefix)) return malformed();
    std::string_view digits = text.substr(kPrefix.size());
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') return malformed();
    std::uint32_t id = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (ec != std::errc() || end != digits.data() + digits.size()) return malformed();
    return id;
}

Result<Channel> Call::channel(std::string_view text) const {
    auto id = parse_channel_ref(text);
    if (!id) return error_of(id);
    return Channel(*id, channels);
}

struct App::Loop {
    platform::Handle<GMainLoop, g_main_loop_unref> loop{g_main_loop_new(nullptr, FALSE)};
    std::atomic<int> status{0};
    // The channel sinks of the calls so far, while they live (main thread only).
    std::vector<std::weak_ptr<ChannelSink>> sinks;
    bool ending = false;  // an end has started (main thread only)
};

App::~App() = default;

void App::run_task(std::function<void()> task) {
    std::thread([task = std::move(task)] { task(); }).detach();
}

void App::exit(int status) {
    // Queued also on the main thread, so that the messages queued before it go out first.
    queue_on_main([loop = loop_, status] {
        // A later request (the window closed again) joins the end in progress: each sink is
        // closed once, and the first status holds.
        if (std::exchange(loop->ending, true)) return;
        loop->status = status;
        std::vector<std::shared_ptr<ChannelSink>> live;
        for (const auto& sink : loop->sinks) {
            if (auto alive = sink.lock()) live.push_back(std::move(alive));
        }
        Ending::start(loop->loop.get(), live, kDeliveryWait);
    });
}

Window* App::window(std::string_view label) const {
    for (const auto& [l, w] : windows_) {
        if (l == label) return w.get();
    }
    return nullptr;
}

void App::add_window(std::string label, std::unique_ptr<Window> window) {
    windows_.emplace_back(std::move(label), std::move(window));
}

void App::run_setup_hook() {
    if (setup_) setup_(*this);
}

std::string App::not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

void App::dispatch(Call& call) {
    if (call.channels) {
        auto& sinks = loop_->sinks;
        std::erase_if(sinks, [](const auto& sink) { return sink.expired(); });
        const bool known = std::ranges::any_of(
            sinks, [&](const auto& sink) { return sink.lock() == call.channels; });
        if (!known) sinks.push_back(call.channels);
    }
    if (handler_ && handler_(call)) return;
    call.responder.reject_text("Command " + call.command + " not found");
}

int App::run_main_loop() {
    g_main_loop_run(loop_->loop.get());
    return loop_->status;
}

App::App(std::unordered_map<std::type_index, std::shared_ptr<void>> states,
         std::function<void(App&)> setup, CommandHandler handler, AppContext context)
    : states_(std::move(states)),
      setup_(std::move(setup)),
      handler_(std::move(handler)),
      context_(std::move(context)),
      loop_(std::make_shared<Loop>()) {
    g_main_thread = std::this_thread::get_id();
}

}  // namespace hk::host
