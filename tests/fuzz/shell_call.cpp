// The dispatcher takes whatever text the page sends as a call.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "json/strict.hpp"
#include "shell/dispatch.hpp"

namespace {

using namespace orvane;

class NoWindow : public shell::Host {
 public:
  void post(std::function<void()>) override {}
  bool emit(const std::string&, const std::string&) override { return false; }
  bool focus(std::string_view, std::string_view) override { return false; }
};

// Answers "echo" with its arguments; every other name is unknown.
bool echo(const shell::App&, shell::Call& call) {
  if (call.name != "echo") return false;
  call.reply.ok(json::Ordered(call.args));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const shell::App app(std::make_shared<NoWindow>(), "fuzz.shell", 1);
  static shell::Dispatcher dispatcher = [] {
    shell::Dispatcher enabled(app, echo);
    enabled.enable();
    return enabled;
  }();
  int answers = 0;
  dispatcher.dispatch(std::string_view(reinterpret_cast<const char*>(data), size),
                      [&answers](std::string message) {
                        ++answers;
                        // Every answer is an envelope the page can read: strict JSON, the call's
                        // number or null, and its result as JSON text.
                        auto envelope = json::parse(message);
                        if (!envelope || !envelope->is_object()) __builtin_trap();
                        auto ok = json::bool_member(*envelope, "ok");
                        auto result = json::string_member(*envelope, "json");
                        if (!ok || !result || !json::parse(*result)) __builtin_trap();
                        auto id = envelope->find("id");
                        if (id == envelope->end() || !(id->is_null() || id->is_number()))
                          __builtin_trap();
                      });
  if (answers != 1) __builtin_trap();
  return 0;
}
