// Routing the page's calls: parse, wait for the setup hook, hand to the command handler, and
// answer whatever the handler cannot.
#include "shell/dispatch.hpp"

#include <exception>
#include <utility>

namespace orvane::shell {

Dispatcher::Dispatcher(App app, CommandHandler handler)
    : app_(std::move(app)), handler_(std::move(handler)) {}

void Dispatcher::dispatch(std::string_view message, Reply reply) {
  auto parsed = nlohmann::json::parse(message, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("name") ||
      !parsed["name"].is_string()) {
    reply.error(malformed_call_text());
    return;
  }
  Call call{parsed["name"].get<std::string>(), parsed.value("args", nlohmann::json()),
            std::move(reply)};
  if (!call.args.is_object()) {
    call.reply.error(bad_arguments_text(call.name));
    return;
  }
  if (!enabled_) {
    waiting_.push_back(std::move(call));
    return;
  }
  run(call);
}

void Dispatcher::enable() {
  enabled_ = true;
  auto waiting = std::exchange(waiting_, {});
  for (auto& call : waiting) run(call);
}

void Dispatcher::run(Call& call) {
  try {
    if (!handler_ || !handler_(app_, call)) call.reply.error(command_not_found_text(call.name));
  } catch (const std::exception& e) {
    call.reply.error("command " + call.name + " failed: " + e.what());
  } catch (...) {
    call.reply.error("command " + call.name + " failed");
  }
}

std::string malformed_call_text() {
  return "malformed command call";
}

}  // namespace orvane::shell
