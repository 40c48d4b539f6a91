// The window front end: GTK 3 windows, each with one WebKitGTK web view that shows the page from
// the app's own URI scheme and talks to the command handler through the injected bridge.

#include "host/webview.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <utility>

#include "host/bridge_scripts.hpp"

namespace hk::host {

namespace {

using platform::GCharPtr;
using platform::GErrorPtr;
using platform::GObjectPtr;
using UserScriptPtr = platform::Handle<WebKitUserScript, webkit_user_script_unref>;
using ReplyPtr = platform::Handle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// Whether `uri` is on the app's own origin (scheme and host exactly).
bool is_app_uri(std::string_view uri) {
    std::string prefix = std::string(kAppOrigin) + "/";
    return uri == kAppOrigin || uri.starts_with(prefix);
}

bool is_web_uri(std::string_view uri) {
    return uri.starts_with("http://") || uri.starts_with("https://");
}

// The channels of the page currently shown in one web view. A new page gets a new sink; the old
// one stops delivering, so a reloaded page never receives an earlier page's messages. A message
// has reached the page when the web view reports its script run.
class PageChannels final : public ChannelSink, public std::enable_shared_from_this<PageChannels> {
  public:
    explicit PageChannels(WebKitWebView* view) : view_(view) {}
    void detach() {
        view_ = nullptr;
        settle();
    }

    void deliver(std::uint32_t channel_id, const std::string& message_json) override {
        if (!view_) return;
        std::string script = channel_message_script(channel_id, message_json);
        ++running_;
        webkit_web_view_evaluate_javascript(
            view_, script.c_str(), -1, std::string(kBridgeWorld).c_str(), nullptr, nullptr, on_run,
            new std::weak_ptr<PageChannels>(weak_from_this()));
    }

    void close(std::function<void()> done) override {
        closed_ = std::move(done);
        settle();
    }

  private:
    static void on_run(GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::weak_ptr<PageChannels>> sink(
            static_cast<std::weak_ptr<PageChannels>*>(data));
        GObjectPtr<JSCValue> ignored(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
        if (auto channels = sink->lock()) {
            --channels->running_;
            channels->settle();
        }
    }

    // Reports the close done once no script runs any more or the page is gone.
    void settle() {
        if (!closed_ || (running_ != 0 && view_)) return;
        std::exchange(closed_, {})();
    }

    WebKitWebView* view_;
    std::size_t running_ = 0;       // scripts handed to the web view and not yet reported run
    std::function<void()> closed_;  // set by close() until reported
};

// The bytes of a bytes payload, an array of byte values. No command reads them as an argument (each
// one that takes arguments refuses a bytes payload), so an element that is no byte value (not an
// integer in 0..255) is carried as 0: the call still gets the rejection of any bytes payload.
RawBytes read_bytes(const nlohmann::json& elements) {
    RawBytes raw;
    raw.bytes.reserve(elements.size());
    for (const nlohmann::json& element : elements) {
        bool is_byte = element.is_number_unsigned() && element.get<std::uint64_t>() <= 255;
        raw.bytes.push_back(is_byte ? element.get<std::uint8_t>() : 0);
    }
    return raw;
}

void return_answer(WebKitScriptMessageReply* reply, JSCContext* context,
                   const std::string& envelope) {
    GObjectPtr<JSCValue> answer(jsc_value_new_string(context, envelope.c_str()));
    webkit_script_message_reply_return_value(reply, answer.get());
}

// An answer that comes after the message handler has returned (from a task). WebKit lets go of an
// idle shared script context after about ten seconds and makes a new one when needed, so the
// message's context may no longer be the one that WebKit reads the answer in. The current one is
// taken from the result of an empty script run, which WebKit hands over in it; should the script
// not run, the message's context is the best left.
struct LateAnswer {
    std::shared_ptr<WebKitScriptMessageReply> reply;
    std::shared_ptr<JSCContext> message_context;
    std::string envelope;

    static void send(WebKitWebView* view, LateAnswer answer) {
        webkit_web_view_evaluate_javascript(view, "undefined", -1,
                                            std::string(kBridgeWorld).c_str(), nullptr, nullptr,
                                            on_probed, new LateAnswer(std::move(answer)));
    }

    static void on_probed(GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<LateAnswer> answer(static_cast<LateAnswer*>(data));
        GObjectPtr<JSCValue> probe(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
        JSCContext* current = probe ? jsc_value_get_context(probe.get()) : nullptr;
        return_answer(answer->reply.get(), current ? current : answer->message_context.get(),
                      answer->envelope);
    }
};

class WebWindow final : public Window {
  public:
    WebWindow(App& app, const WindowConfig& config, WebKitWebContext* context, Rendering rendering);
    ~WebWindow() override;
    void set_title(const std::string& title) override {
        gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    }

  private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);

    App& app_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::shared_ptr<PageChannels> channels_;
};

WebWindow::WebWindow(App& app, const WindowConfig& config, WebKitWebContext* context,
                     Rendering rendering)
    : app_(app) {
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    std::string world(kBridgeWorld);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content.get(), std::string(kBridgeHandler).c_str(), world.c_str());
    std::string signal = "script-message-with-reply-received::" + std::string(kBridgeHandler);
    g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(on_message), this);

    UserScriptPtr page_script(webkit_user_script_new(
        std::string(window_bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), page_script.get());
    UserScriptPtr isolated_script(webkit_user_script_new_for_world(
        std::string(window_isolated_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), isolated_script.get());

    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    apply_rendering(settings.get(), rendering);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "user-content-manager", content.get(), "settings",
                                         settings.get(), nullptr));
    channels_ = std::make_shared<PageChannels>(view_);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
    gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window_), config.decorated);
    if (config.min_width || config.min_height) {
        GdkGeometry hints{};
        hints.min_width = config.min_width.value_or(0);
        hints.min_height = config.min_height.value_or(0);
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);

    std::string start = std::string(kAppOrigin) + "/" + config.url;
    webkit_web_view_load_uri(view_, start.c_str());
    gtk_widget_show_all(window_);
}

WebWindow::~WebWindow() {
    channels_->detach();
    gtk_widget_destroy(window_);
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<WebWindow*>(self)->app_.exit(0);
    return TRUE;  // the window is destroyed after the main loop has ended
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* w = static_cast<WebWindow*>(self);
    if (event == WEBKIT_LOAD_COMMITTED) {
        w->channels_->detach();
        w->channels_ = std::make_shared<PageChannels>(w->view_);
    }
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri_c = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view uri = uri_c ? uri_c : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        if (is_app_uri(uri) || uri == "about:blank" || uri == "about:srcdoc") {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    // A new window: web addresses go to the system browser, nothing opens inside the app.
    if (is_web_uri(uri)) {
        GError* error = nullptr;
        g_app_info_launch_default_for_uri(uri_c, nullptr, &error);
        GErrorPtr ignored(error);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean WebWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self) {
    auto* w = static_cast<WebWindow*>(self);
    // The reply stays referenced until the call is answered (or dropped unanswered). The answer is
    // made in WebKit's shared script context, the one that it reads returned values in: a value of
    // another context lives in another JavaScriptCore VM, and WebKit handling it there corrupts the
    // heap. During the handler that is the context of the incoming message; a later answer asks
    // for the current one (see LateAnswer).
    std::shared_ptr<WebKitScriptMessageReply> pending =
        ReplyPtr(webkit_script_message_reply_ref(reply));
    std::shared_ptr<JSCContext> context =
        GObjectPtr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
    auto in_handler = std::make_shared<bool>(true);
    std::shared_ptr<WebKitWebView> view =
        GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref(w->view_)));
    Responder responder([pending, context, in_handler, view](std::string envelope) {
        if (*in_handler) {
            return_answer(pending.get(), context.get(), envelope);
        } else {
            LateAnswer::send(view.get(), {pending, context, std::move(envelope)});
        }
    });

    GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
    nlohmann::json message =
        nlohmann::json::parse(text ? text.get() : "", nullptr, /*allow_exceptions=*/false);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        responder.reject_text("malformed bridge message");
        return TRUE;
    }
    std::string command = message["cmd"].get<std::string>();
    if (message.value("origin", std::string()) != kAppOrigin) {
        responder.reject_text(App::not_allowed_text(command));
        return TRUE;
    }
    Payload payload = nlohmann::json::object();
    const nlohmann::json& carried = message.value("payload", nlohmann::json::object());
    if (carried.contains("bytes") && carried["bytes"].is_array()) {
        payload = read_bytes(carried["bytes"]);
    } else if (carried.contains("json") && carried["json"].is_string()) {
        payload = nlohmann::json::parse(carried["json"].get<std::string>(), nullptr, false);
        if (std::get<nlohmann::json>(payload).is_discarded()) {
            responder.reject_text("malformed bridge message");
            return TRUE;
        }
    }
    Call call{std::move(command), std::move(payload), w->app_, std::move(responder), w->channels_};
    w->app_.dispatch(call);
    *in_handler = false;
    return TRUE;
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    const App& app = *static_cast<const App*>(data);
    const AppContext& context = app.context();
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    std::string key = webkit_uri_scheme_request_get_path(request);
    if (key.empty() || key == "/") key = "/index.html";
    std::optional<std::string> body;
    if (is_app_uri(uri) && context.assets) body = context.assets->get(key);
    if (!body) {
        GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset %s", key.c_str()));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    gsize size = body->size();
    platform::Handle<GBytes, g_bytes_unref> bytes(g_bytes_new(body->data(), size));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(),
                                                std::string(content_type_for(key)).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    std::string policy =
        policy_with_hashes(context.content_security_policy, context.assets->csp_hashes(key));
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

// Without any icon, windows have no default icon.
void set_default_icons(const std::vector<std::string>& pngs) {
    platform::GListPtr<g_object_unref> pixbufs;
    for (const std::string& png : pngs) {
        GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
        bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()),
                                          png.size(), nullptr);
        ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
        GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
        if (pixbuf) pixbufs.reset(g_list_append(pixbufs.release(), g_object_ref(pixbuf)));
    }
    if (pixbufs) gtk_window_set_default_icon_list(pixbufs.get());
}

WebContextPtr make_web_context(App& app) {
    const AppContext& ctx = app.context();
    GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), ctx.identifier.c_str(), nullptr));
    GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), ctx.identifier.c_str(), nullptr));
    GObjectPtr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
        "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
    WebContextPtr web_context(webkit_web_context_new_with_website_data_manager(data_manager.get()));
    // One page that is never navigated away from: no memory cache of resources and no cache of
    // earlier pages to keep.
    webkit_web_context_set_cache_model(web_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(web_context.get(), scheme.c_str(), serve_asset, &app,
                                           nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(web_context.get()), scheme.c_str());
    return web_context;
}

std::unique_ptr<Window> make_web_window(App& app, const WindowConfig& config,
                                        WebKitWebContext* context, Rendering rendering) {
    return std::make_unique<WebWindow>(app, config, context, rendering);
}

}  // namespace hk::host
