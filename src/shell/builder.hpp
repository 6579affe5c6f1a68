// Assembles the application and runs the desktop shell's event loop.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/command.hpp"

namespace orvane::shell {

class Backend;

// One embedded front-end file, Brotli-compressed; generated at build time.
struct Asset {
  std::string_view path;  // request path, e.g. "/index.html"
  std::string_view mime;
  std::span<const unsigned char> brotli;
  std::size_t size;  // uncompressed
};

struct WindowConfig {
  std::string label;  // "main"
  std::string title;
  int width = 0;  // inner size, logical pixels
  int height = 0;
  bool resizable = false;
  bool centered = true;
  bool decorations = true;
};

// The application context: constant configuration plus the embedded front end.
struct Context {
  std::string product_name;
  std::string identifier;
  std::string version;
  std::string description;
  WindowConfig window;
  std::span<const Asset> assets;   // served from the app's own origin
  std::string_view bridge_script;  // injected at document start into the top frame
};

// Called in the running copy, on its main thread, when another copy was started.
using SecondLaunch =
    std::function<void(const App& app, std::vector<std::string> args, std::string cwd)>;
// A facility started before the setup hook, in registration order. An error text stops startup.
using Plugin = std::function<std::expected<void, std::string>(const App& app)>;
// A failure ends start-up with its text.
using SetupHook = std::function<std::expected<void, std::string>(const App& app)>;

class Builder {
 public:
  Builder& single_instance(SecondLaunch on_second_launch);
  Builder& plugin(Plugin plugin);
  Builder& setup(SetupHook hook);
  Builder& commands(CommandHandler handler);

  // Starts the facilities in registration order, creates the window, calls the setup hook, then
  // runs the event loop until the window closes. Returns the process's exit status: 0 after the
  // loop ends or when another copy took over; an error text when a facility, the window or the
  // shell failed.
  std::expected<int, std::string> run(const Context& context);
  // The same with a given backend (tests run the builder without a display).
  std::expected<int, std::string> run(const Context& context, Backend& backend);

 private:
  SecondLaunch second_launch_;
  bool single_instance_ = false;
  std::vector<Plugin> plugins_;
  SetupHook setup_;
  CommandHandler handler_;
};

}  // namespace orvane::shell
