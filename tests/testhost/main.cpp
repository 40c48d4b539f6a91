// hk-testhost: the program's dispatcher and page over loopback HTTP, for browser tests.
//
//   hk-testhost [--port N] [--keyring secret-service|memory|refuse] [--update-endpoint URL]...
//               [--update-pubkey TEXT] [--ca-file PATH]
//
// Prints "listening http://127.0.0.1:PORT/" when ready. GET of an asset serves it with the
// content security policy (the page gets the HTTP bridge); POST /__invoke/<command> answers
// {"ok": …} or {"err": …}; GET /__events streams channel messages as server-sent events
// {"channel": id, "message": …}. Ends on SIGTERM/SIGINT, or with the status the application
// asks for (0 after starting an installer).

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "embedded/ui_assets.hpp"
#include "host/app.hpp"
#include "host/bridge_scripts.hpp"
#include "lib/startup.hpp"
#include "platform/credential_store.hpp"
#include "platform/diagnostics.hpp"
#include "platform/glib_handles.hpp"
#include "platform/signals.hpp"

namespace {

using namespace hk;

// Command-line settings. Port 0 lets the system pick a free port, which main reads back after
// listening. The updater starts from the compiled configuration, and each option overrides only
// the field it names.
struct Options {
    int port = 0;
    std::string keyring = "secret-service";
    updates::UpdaterConfig updater = updates::compiled_updater_config();
};

// Prints the problem and the usage line to stderr, then exits with status 2. Every rejected
// argument in parse_options ends here.
[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(stderr,
                 "hk-testhost: %s\nusage: hk-testhost [--port N] [--keyring "
                 "secret-service|memory|refuse] [--update-endpoint URL]... [--update-pubkey TEXT] "
                 "[--ca-file PATH]\n",
                 problem.c_str());
    std::exit(2);
}

Options parse_options(int argc, char** argv) {
    Options options;
    // The first --update-endpoint drops the compiled endpoints, and later ones append to the list.
    // For example, "--update-endpoint A --update-endpoint B" yields exactly [A, B].
    bool endpoints_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument as this option's value and moves i past it, so the loop never
        // reads that value as an option. An option given last, with no value after it, goes to
        // usage.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--port") {
            std::string text = value();
            char* end = nullptr;
            long port = std::strtol(text.c_str(), &end, 10);
            // Rejects empty text and trailing characters ("80x" leaves *end at 'x'). It also
            // rejects values outside 0..65535, while 0 stays allowed.
            if (text.empty() || *end || port < 0 || port > 65535) usage("bad port " + text);
            options.port = static_cast<int>(port);
        } else if (arg == "--keyring") {
            options.keyring = value();
            if (options.keyring != "secret-service" && options.keyring != "memory" &&
                options.keyring != "refuse") {
                usage("bad keyring " + options.keyring);
            }
        } else if (arg == "--update-endpoint") {
            if (!endpoints_given) options.updater.endpoints.clear();
            endpoints_given = true;
            options.updater.endpoints.push_back(value());
        } else if (arg == "--update-pubkey") {
            options.updater.pubkey = value();
        } else if (arg == "--ca-file") {
            options.updater.ca_file = value();
        } else {
            usage("unknown option " + arg);
        }
    }
    return options;
}

// Any name other than "memory" or "refuse" gets the secret-service store. parse_options has
// already limited the name to these three.
std::unique_ptr<platform::CredentialStore> make_store(const std::string& keyring) {
    if (keyring == "memory") return platform::make_memory_store();
    if (keyring == "refuse") return platform::make_refusing_store();
    return platform::make_secret_service_store();
}

// The open server-sent event streams; every channel message goes to all of them. When the
// application ends, each stream ends after the messages it was given, and the end waits until
// they are written: the page then has a complete response, all of whose events it reads.
class EventStreams final : public host::ChannelSink {
  public:
    // The "finished" handler removes the message from streams_ once its response ends, so later
    // deliver calls skip it.
    void add(SoupServerMessage* msg) {
        streams_.insert(msg);
        g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage* m, gpointer self) {
                             static_cast<EventStreams*>(self)->streams_.erase(m);
                         }),
                         this);
    }

    // Builds one event per message, so channel 3 with {"a":1} yields data:
    // {"channel":3,"message":{"a":1}} and a blank line. message_json is inserted as is, so a
    // newline in it would split the data line.
    void deliver(std::uint32_t channel_id, const std::string& message_json) override {
        std::string event = "data: {\"channel\":" + std::to_string(channel_id) +
                            ",\"message\":" + message_json + "}\n\n";
        for (SoupServerMessage* msg : streams_) {
            soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY,
                                     event.data(), event.size());
            // Wakes the response so the chunk just appended is written now rather than held.
            soup_server_message_unpause(msg);
        }
    }

    void close(std::function<void()> done) override {
        // The counter starts at the stream count plus one. Each stream's "finished" takes one, and
        // the call after the loop takes the extra one, so done runs once even with no open
        // streams. With 2 streams it starts at 3, and done runs after both finish and the loop has
        // ended.
        auto left = std::make_shared<std::size_t>(streams_.size() + 1);
        auto one_written = std::make_shared<std::function<void()>>([left, done = std::move(done)] {
            if (--*left == 0) done();
        });
        // std::exchange empties streams_ first, so the erase handlers connected in add find
        // nothing, and later deliver calls reach no stream.
        for (SoupServerMessage* msg : std::exchange(streams_, {})) {
            // Each connection owns a heap copy of the shared_ptr, deleted by the closure's destroy
            // notify, which keeps the counter and done alive until every handler is gone.
            g_signal_connect_data(
                msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer written) {
                    (**static_cast<std::shared_ptr<std::function<void()>>*>(written))();
                }),
                new std::shared_ptr<std::function<void()>>(one_written),
                +[](gpointer written, GClosure*) {
                    delete static_cast<std::shared_ptr<std::function<void()>>*>(written);
                },
                GConnectFlags(0));
            // Completing the body ends the chunked response after the events already appended;
            // "finished" fires once it is written.
            soup_message_body_complete(soup_server_message_get_response_body(msg));
            soup_server_message_unpause(msg);
        }
        (*one_written)();
    }

  private:
    std::set<SoupServerMessage*> streams_;
};

// Passed to every request through the handler's user data. origin stays empty until the listening
// port is known, and events is shared because each Call receives it as its channel sink.
struct Server {
    host::App* app;
    std::string origin;  // "http://127.0.0.1:PORT"
    std::shared_ptr<EventStreams> events = std::make_shared<EventStreams>();
};

void respond(SoupServerMessage* msg, int status, const char* type, const std::string& body) {
    soup_server_message_set_status(msg, status, nullptr);
    // The body is copied, so a temporary string may be passed.
    soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
}

// The page with the HTTP bridge loaded before anything else.
std::string with_bridge(std::string page) {
    const std::string tag = "<script src=\"/__bridge.js\"></script>";
    // The tag goes right after the '>' that closes the first "<head", so "<head lang=x>" gets it
    // after "lang=x>". Without a head tag, or with no '>' after it, the tag goes at the very
    // start.
    std::size_t head = page.find("<head");
    std::size_t at = head == std::string::npos ? std::string::npos : page.find('>', head);
    page.insert(at == std::string::npos ? 0 : at + 1, tag);
    return page;
}

void serve_get(Server& server, SoupServerMessage* msg, std::string path) {
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    // The event stream gets its headers and a comment line, but no complete body. The response
    // stays open, and only EventStreams::close ends it.
    if (path == "/__events") {
        soup_server_message_set_status(msg, 200, nullptr);
        soup_message_headers_set_content_type(headers, "text/event-stream", nullptr);
        soup_message_headers_replace(headers, "Cache-Control", "no-cache");
        soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
        const char* hello = ": connected\n\n";
        soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_STATIC,
                                 hello, std::strlen(hello));
        server.events->add(msg);
        return;
    }
    if (path == "/__bridge.js") {
        respond(msg, 200, "text/javascript; charset=utf-8",
                std::string(host::http_bridge_script()));
        return;
    }
    // The root maps to index.html, the only asset that gets the bridge tag.
    if (path == "/") path = "/index.html";
    const host::AppContext& context = server.app->context();
    std::optional<std::string> body = context.assets->get(path);
    if (!body) {
        respond(msg, 404, "text/plain", "not found");
        return;
    }
    if (path == "/index.html") body = with_bridge(std::move(*body));
    // Adds this asset's own hashes to the application's policy, so each asset gets its own header.
    std::string policy =
        host::policy_with_hashes(context.content_security_policy, context.assets->csp_hashes(path));
    soup_message_headers_replace(headers, "Content-Security-Policy", policy.c_str());
    respond(msg, 200, std::string(host::content_type_for(path)).c_str(), *body);
}

void serve_invoke(Server& server, SoupServerMessage* msg, const std::string& command) {
    // The answer may come later, from a task: the message stays referenced and paused until then.
    struct Pending {
        platform::GObjectPtr<SoupServerMessage> msg;
        bool paused = false;
        bool delivered = false;  // set on the main thread; a task's answer may still be on its way
    };
    // Pending is shared by the responder and this function, and the extra reference keeps msg
    // alive while the responder waits for a late answer.
    auto pending = std::make_shared<Pending>();
    pending->msg.reset(SOUP_SERVER_MESSAGE(g_object_ref(msg)));
    host::Responder responder([pending](std::string envelope) {
        respond(pending->msg.get(), 200, "application/json", envelope);
        pending->delivered = true;
        if (pending->paused) soup_server_message_unpause(pending->msg.get());
    });

    SoupMessageHeaders* request_headers = soup_server_message_get_request_headers(msg);
    const char* origin = soup_message_headers_get_one(request_headers, "Origin");
    if (origin && origin != server.origin) {
        responder.reject_text(host::App::not_allowed_text(command));
        return;
    }
    SoupMessageBody* request_body = soup_server_message_get_request_body(msg);
    platform::Handle<GBytes, g_bytes_unref> bytes(soup_message_body_flatten(request_body));
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    // An empty body can give null data, which becomes an empty string.
    std::string body(data ? data : "", size);

    const char* type = soup_message_headers_get_content_type(request_headers, nullptr);
    host::Payload payload = nlohmann::json::object();
    // Octet-stream bodies go through as raw bytes, and any other non-empty body must parse as
    // JSON. An empty body keeps the empty-object payload.
    if (type && std::string_view(type) == "application/octet-stream") {
        payload = host::RawBytes{std::vector<std::uint8_t>(body.begin(), body.end())};
    } else if (!body.empty()) {
        // Parsing without exceptions returns a discarded value on bad input instead of throwing.
        nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
        if (json.is_discarded()) {
            responder.reject_text("the payload is not JSON");
            return;
        }
        payload = std::move(json);
    }
    host::Call call{command, std::move(payload), *server.app, responder, server.events};
    server.app->dispatch(call);
    // If dispatch already answered synchronously, the response is set and no pause is needed.
    // Otherwise the message pauses until the responder unpauses it.
    if (!pending->delivered) {
        pending->paused = true;
        soup_server_message_pause(msg);
    }
}

// POST under /__invoke/ is dispatched with the rest of the path percent-decoded as the command
// name. GET and HEAD serve files and events, and every other method gets 405.
void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    Server& server = *static_cast<Server*>(data);
    std::string method = soup_server_message_get_method(msg);
    std::string_view p = path;
    constexpr std::string_view kInvoke = "/__invoke/";
    if (method == "POST" && p.starts_with(kInvoke)) {
        platform::GCharPtr command(g_uri_unescape_string(path + kInvoke.size(), nullptr));
        // g_uri_unescape_string returns null for a malformed escape such as "%zz".
        if (!command) {
            respond(msg, 400, "text/plain", "bad command name");
            return;
        }
        serve_invoke(server, msg, command.get());
    } else if (method == "GET" || method == "HEAD") {
        serve_get(server, msg, std::string(p));
    } else {
        respond(msg, 405, "text/plain", "method not allowed");
    }
}

void release_uris(GSList* uris) {
    // Unrefs each GUri and frees the list, since soup_server_get_uris hands both over.
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

gboolean on_signal(gpointer app) {
    static_cast<host::App*>(app)->exit(0);
    // G_SOURCE_CONTINUE keeps the handler installed, so a repeated signal calls exit again.
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    // Options are parsed before the vault opens, so a bad argument exits with status 2 without
    // touching it.
    Options options = parse_options(argc, argv);
    platform::ignore_file_size_signal();
    vault::Connection conn = lib::open_vault_or_exit();
    auto context = lib::build_app_context(embedded::ui_assets());
    if (!context) platform::fatal(context.error());
    host::AppBuilder builder = lib::assemble_app({
        .connection = std::move(conn),
        .credentials = make_store(options.keyring),
        .package = std::move(context->package),
        .updater = std::move(options.updater),
    });
    std::unique_ptr<host::App> app = builder.build(std::move(context->host));

    Server server{app.get(), ""};
    SoupServer* soup = soup_server_new("server-header", "hk-testhost", nullptr);
    soup_server_add_handler(soup, nullptr, handle, &server, nullptr);
    GError* error = nullptr;
    // Binds only the IPv4 loopback address.
    platform::GObjectPtr<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    platform::GObjectPtr<GSocketAddress> address(
        g_inet_socket_address_new(loopback.get(), options.port));
    if (!soup_server_listen(soup, address.get(), static_cast<SoupServerListenOptions>(0), &error)) {
        platform::fatal(std::string("hk-testhost: cannot listen: ") + error->message);
    }
    platform::Handle<GSList, release_uris> uris(soup_server_get_uris(soup));
    // Reads the port actually bound from the first URI, which differs from the option when --port
    // 0 was given.
    int port = g_uri_get_port(static_cast<GUri*>(uris->data));
    // The origin is set before the loop runs, so every request is compared against the real port.
    server.origin = "http://127.0.0.1:" + std::to_string(port);

    g_unix_signal_add(SIGTERM, on_signal, app.get());
    g_unix_signal_add(SIGINT, on_signal, app.get());
    std::printf("listening %s/\n", server.origin.c_str());
    // Flushed so a test reading stdout through a pipe sees the ready line at once.
    std::fflush(stdout);

    int status = app->run_main_loop();
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit runs no destructors or atexit handlers and does not flush stdio, hence the explicit
    // flushes just above.
    std::_Exit(status);
}
