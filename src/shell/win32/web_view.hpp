// The main window's web view over the Edge web view: the app's own origin served from memory, the
// command bridge, navigation policy and the remote-debugging switch for WebDriver.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/builder.hpp"
#include "shell/dispatch.hpp"
#include "shell/win32/loader.hpp"

namespace orvane::shell::win32 {

// The relay script, embedded at build time from relay.js.
std::string_view relay_script();

class MainWebView {
 public:
  using Post = std::function<void(std::function<void()>)>;
  // Called on the main thread when the web view turns out not to be creatable after start()
  // returned (its creation completes later, in the message loop).
  using OnFailure = std::function<void(std::string error)>;

  // window hosts the view; post runs a task on the main thread from any thread.
  MainWebView(const Context& context, Dispatcher& dispatcher, HWND window, Post post,
              OnFailure on_failure);
  ~MainWebView();
  MainWebView(const MainWebView&) = delete;
  MainWebView& operator=(const MainWebView&) = delete;

  // Starts creating the web view, its data kept in user_data; it loads the page once it exists.
  // Main thread, an STA with a message loop.
  std::expected<void, std::string> start(const Loader& loader,
                                         const std::filesystem::path& user_data);
  // Follows the window: its client area, its position, the input focus. Main thread.
  void fit_to_window();
  void window_moved();
  // A minimised window's view is hidden: its timers slow down and it stops painting.
  void set_visible(bool visible);
  void take_focus();
  // Delivers an event to the page's listeners. Main thread.
  void emit(const std::string& event, const std::string& payload_json);
  // Ends the web view before its window goes. Main thread.
  void close();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvane::shell::win32
