// What the builder needs from a windowing toolkit. The GTK backend is in gtk/, the Win32 one in
// win32/ (each also defines Builder::run(context) over itself); tests use the headless one.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "shell/app.hpp"
#include "shell/builder.hpp"
#include "shell/dispatch.hpp"

namespace orvane::shell {

class Backend {
 public:
  virtual ~Backend() = default;
  // Initialises the toolkit and returns the host the application posts to.
  virtual std::expected<std::shared_ptr<Host>, std::string> start(const Context& context) = 0;
  // Creates the window and loads its page; the page's calls go to dispatcher, which outlives it.
  virtual std::expected<void, std::string> create_window(const Context& context, const App& app,
                                                         Dispatcher& dispatcher) = 0;
  // Runs the event loop on this (the main) thread until the window closes. An error when the
  // window had to close because its web view could not be created after all (on Windows that
  // completes in the loop).
  virtual std::expected<void, std::string> run_loop() = 0;
};

}  // namespace orvane::shell
