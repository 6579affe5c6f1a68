// The main window's web view: the app's own origin, the command bridge, navigation policy and
// WebDriver automation.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/builder.hpp"
#include "shell/dispatch.hpp"

namespace orvane::shell::gtk {

// The relay script, embedded at build time from relay.js.
std::string_view relay_script();

// Runs task on the GTK main thread, from its next idle moment. Any thread.
void post_to_main(std::function<void()> task);

class MainWebView {
 public:
  // window is the toplevel that hosts the view; automation closes it when its session ends.
  MainWebView(const Context& context, Dispatcher& dispatcher, GtkWindow* window);
  ~MainWebView();
  MainWebView(const MainWebView&) = delete;
  MainWebView& operator=(const MainWebView&) = delete;

  GtkWidget* widget() const;
  void load_start_page();
  // Delivers an event to the page's listeners. Main thread.
  void emit(const std::string& event, const std::string& payload_json);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::shell::gtk
