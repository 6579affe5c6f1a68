// The Win32 backend. The window with the Edge web view is not written yet: start-up says so, and
// the program ends with that text.
#include <memory>
#include <string>

#include "shell/backend.hpp"

namespace orvane::shell {
namespace {

class Win32Backend : public Backend {
 public:
  std::expected<std::shared_ptr<Host>, std::string> start(const Context&) override {
    return std::unexpected("the Windows window is not built yet");
  }

  std::expected<void, std::string> create_window(const Context& context, const App&,
                                                 Dispatcher&) override {
    return std::unexpected("cannot create window " + context.window.label);
  }

  void run_loop() override {}
};

}  // namespace

std::expected<int, std::string> Builder::run(const Context& context) {
  Win32Backend backend;
  return run(context, backend);
}

}  // namespace orvane::shell
