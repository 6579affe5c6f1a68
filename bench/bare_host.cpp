// Baseline for the start-up and memory benchmarks: the least a GTK + WebKitGTK program needs to
// show the same embedded page. No single instance, no runtime, no HTTP client, no session store;
// a stub bridge answers the page's first call and pings the probe where the client would fetch the
// manifest.
#include <brotli/decode.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "embedded_assets.hpp"

namespace {

// Looks the requested path up in the embedded table by exact match and answers with the
// decompressed asset. The whole body is unpacked again on each request, so nothing is cached
// between loads.
void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  for (const auto& asset : orvane::embedded::assets()) {
    if (asset.path != path) continue;
    // g_malloc returns null for zero bytes, so an empty asset still gets a one-byte buffer. The
    // buffer has to come from g_malloc because the stream releases it with g_free.
    auto* bytes = static_cast<std::uint8_t*>(g_malloc(asset.size ? asset.size : 1));
    // The decoder reads this as the buffer's capacity and overwrites it with the decoded length,
    // which then sets the length of the stream and of the response.
    std::size_t size = asset.size;
    BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes, size, g_free);
    std::string mime(asset.mime);
    webkit_uri_scheme_request_finish(request, stream, size, mime.c_str());
    // The request holds its own reference to the stream, so dropping this one does not cut the
    // response short.
    g_object_unref(stream);
    return;
  }
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

std::string stub_bridge(const std::string& probe_url) {
  // Dumping the URL as JSON yields a quoted and escaped string, which is also a valid JavaScript
  // literal. Pasting it in raw would let a quote or backslash break the script.
  return "const probe = " + nlohmann::json(probe_url).dump() + ";\n" + R"JS(
window.orvane = {
  invoke(name) {
    if (name === "get_state")
      return Promise.resolve({logged_in: false, username: null, role: null, version: "0.1.0"});
    if (name === "fetch_manifest") fetch(probe, {mode: "no-cors"}).catch(() => {});
    return new Promise(() => {});
  },
  listen() { return Promise.resolve(() => {}); },
};
)JS";
}

}  // namespace

int main(int argc, char** argv) {
  // The size report returns before gtk_init, so it also runs without a display.
  if (argc > 1 && std::string_view(argv[1]) == "--sizes") {
    std::size_t compressed = 0, plain = 0;
    for (const auto& asset : orvane::embedded::assets()) {
      compressed += asset.brotli.size();
      plain += asset.size;
      // The path is a string_view with no promised terminator, so the precision argument tells
      // printf where it ends.
      std::printf("%-32.*s %8zu -> %7zu\n", int(asset.path.size()), asset.path.data(), asset.size,
                  asset.brotli.size());
    }
    std::printf("%-32s %8zu -> %7zu\n", "total", plain, compressed);
    return 0;
  }

  gtk_init(&argc, &argv);
  const char* probe = std::getenv("BENCH_PROBE_URL");
  std::string script = stub_bridge(probe ? probe : "");

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "orvane", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "orvane");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "orvane");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Injection at document start puts window.orvane in place before the page's own scripts run and
  // call it.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Orvane 智能终端");
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 660);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "orvane://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
