// The main window's web view over WebKitGTK.
#include "shell/gtk/web_view.hpp"

#include <cstdio>
#include <cstdlib>

#include "shell/assets.hpp"

namespace orvane::shell::gtk {
namespace {

constexpr char scheme[] = "orvane";
constexpr char origin_prefix[] = "orvane://app/";
constexpr char start_page[] = "orvane://app/index.html";
constexpr char bridge_world[] = "orvane-bridge";
constexpr char handler_name[] = "orvane";
// Calls the relay's entry point with the message passed as data. Before the page has loaded there
// is no relay yet, and nobody listening either.
constexpr char deliver_body[] = "globalThis.orvaneDeliver(message);";

bool own_origin(std::string_view uri) {
  return uri == std::string_view(origin_prefix, sizeof origin_prefix - 2) ||
         uri.starts_with(origin_prefix);
}

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

void finish_with(WebKitURISchemeRequest* request, int status, const char* reason, const char* mime,
                 std::string body) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, mime);
  // Also as a header, so the page's own fetch() sees the type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// One pending answer to the relay's postMessage; freed once it has answered.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  void send(const std::string& message) {
    JSCValue* value = jsc_value_new_string(context, message.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

}  // namespace

void post_to_main(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)),
                  delete_posted);
}

struct MainWebView::Impl {
  std::span<const Asset> assets;
  std::string product_name;
  std::string version;
  Dispatcher& dispatcher;
  GtkWindow* window;
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitWebView* view = nullptr;

  Impl(const Context& context, Dispatcher& dispatcher, GtkWindow* window)
      : assets(context.assets),
        product_name(context.product_name),
        version(context.version),
        dispatcher(dispatcher),
        window(window) {
    // The page keeps nothing between runs: no cookies, caches or storage on disk.
    web_context = webkit_web_context_new_ephemeral();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    webkit_web_context_register_uri_scheme(web_context, scheme, serve_asset, this, nullptr);

    // WebKitWebDriver starts the browser with this variable set; nothing else turns it on.
    const bool automation = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
    if (automation) {
      webkit_web_context_set_automation_allowed(web_context, TRUE);
      g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    content = webkit_user_content_manager_new();
    const char* const allow[] = {"orvane://app/*", nullptr};
    std::string bridge(context.bridge_script);
    WebKitUserScript* page_side =
        webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, page_side);
    webkit_user_script_unref(page_side);
    std::string relay(relay_script());
    WebKitUserScript* relay_side = webkit_user_script_new_for_world(
        relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_world, allow, nullptr);
    webkit_user_content_manager_add_script(content, relay_side);
    webkit_user_script_unref(relay_side);
    // Registered in the bridge's world only: the page's own scripts cannot reach it.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name,
                                                                           bridge_world);
    g_signal_connect(content, "script-message-with-reply-received::orvane", G_CALLBACK(on_message),
                     this);

    // One small page of forms and text paints quickly on the CPU. Composited, the web process
    // sets up the GPU for it and keeps ~60 MiB of driver and layer memory for the life of the
    // window.
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                        "user-content-manager", content, "settings", settings,
                                        "is-controlled-by-automation", automation, nullptr));
    g_object_unref(settings);
    g_object_ref_sink(view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "close", G_CALLBACK(on_close), this);
  }

  ~Impl() {
    g_signal_handlers_disconnect_by_data(view, this);
    g_signal_handlers_disconnect_by_data(content, this);
    g_signal_handlers_disconnect_by_data(web_context, this);
    g_object_unref(view);
    g_object_unref(content);
    g_object_unref(web_context);
  }

  static void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const Asset* asset = uri != nullptr && own_origin(uri)
                             ? find_asset(self->assets, path != nullptr ? path : "/")
                             : nullptr;
    if (asset == nullptr) {
      finish_with(request, 404, "Not Found", "text/plain", "not found");
      return;
    }
    auto body = decompress(*asset);
    if (!body) {
      finish_with(request, 500, "Internal Server Error", "text/plain", "corrupt asset");
      return;
    }
    finish_with(request, 200, "OK", std::string(asset->mime).c_str(), std::move(*body));
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    // Runs exactly once (an answer, or the drop of the last copy of its reply), on any thread.
    auto send = [pending](std::string answer) {
      post_to_main([pending, answer = std::move(answer)] {
        pending->send(answer);
        delete pending;
      });
    };
    // The relay sends strings only; anything else is answered as a malformed call.
    char* message = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    self->dispatcher.dispatch(message ? message : "", std::move(send));
    g_free(message);
    return TRUE;
  }

  // Only the app's own origin may be shown, in this window and its frames; no new windows.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri != nullptr && own_origin(uri)) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      default:
        return FALSE;
    }
  }

  static void on_close(WebKitWebView*, gpointer data) { close_window(static_cast<Impl*>(data)); }

  static void close_window(Impl* self) {
    GtkWidget* window = GTK_WIDGET(self->window);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer w) {
          gtk_widget_destroy(GTK_WIDGET(w));
          return G_SOURCE_REMOVE;
        },
        g_object_ref(window), g_object_unref);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    auto* self = static_cast<Impl*>(data);
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(self->version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->product_name.c_str());
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
    g_signal_connect(session, "will-close", G_CALLBACK(on_session_closing), self);
  }

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Impl*>(data)->view;
  }

  // The driver ended its session: the browser it started goes away with it.
  static void on_session_closing(WebKitAutomationSession*, gpointer data) {
    close_window(static_cast<Impl*>(data));
  }
};

MainWebView::MainWebView(const Context& context, Dispatcher& dispatcher, GtkWindow* window)
    : impl_(std::make_unique<Impl>(context, dispatcher, window)) {}

MainWebView::~MainWebView() = default;

GtkWidget* MainWebView::widget() const {
  return GTK_WIDGET(impl_->view);
}

void MainWebView::load_start_page() {
  webkit_web_view_load_uri(impl_->view, start_page);
}

void MainWebView::emit(const std::string& event, const std::string& payload_json) {
  // The message is well-formed UTF-8, as GVariant strings must be: the envelope's writer replaces
  // what is not.
  const std::string message = event_message(event, payload_json);
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "message", g_variant_new_string(message.c_str()));
  webkit_web_view_call_async_javascript_function(impl_->view, deliver_body, -1,
                                                 g_variant_builder_end(&arguments), bridge_world,
                                                 nullptr, nullptr, nullptr, nullptr);
}

}  // namespace orvane::shell::gtk
