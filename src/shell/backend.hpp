// What the builder needs from a windowing toolkit. The GTK backend is in gtk/ (which also defines
// Builder::run(context) over it); tests use the headless one.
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
  // Runs the event loop on this (the main) thread until the window closes.
  virtual void run_loop() = 0;
};

}  // namespace orvane::shell
