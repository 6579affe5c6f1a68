// Replies that answer exactly once, and the shell's texts for calls it cannot run.
#include "shell/command.hpp"

#include <utility>

namespace orvane::shell {

struct Reply::State {
  explicit State(Sink sink) : sink(std::move(sink)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  ~State() {
    if (!answered.exchange(true)) deliver(false, json::dump(json::Value(no_answer_text())));
  }

  void answer(bool ok, std::string json) {
    if (answered.exchange(true)) return;
    deliver(ok, std::move(json));
  }

  void deliver(bool ok, std::string json) noexcept {
    if (!sink) return;
    try {
      sink(ok, std::move(json));
    } catch (...) {  // NOLINT(bugprone-empty-catch)
      // A sink that throws has lost the page; there is nobody left to tell.
    }
  }

  Sink sink;
  std::atomic<bool> answered{false};
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

void Reply::ok(const json::Ordered& result) const {
  // Texts from outside (a server's) may hold invalid UTF-8; dump replaces it, so the answer still
  // arrives.
  if (state_) state_->answer(true, json::dump(result));
}

void Reply::error(std::string text) const {
  if (!state_) return;
  // An error text from outside (a server message) may hold invalid UTF-8; it must still arrive.
  state_->answer(false, json::dump(json::Value(std::move(text))));
}

bool Reply::answered() const {
  return !state_ || state_->answered.load();
}

std::string command_not_found_text(std::string_view name) {
  return "command `" + std::string(name) + "` not found";
}

std::string bad_arguments_text(std::string_view name) {
  return "command " + std::string(name) + ": arguments must be a JSON object";
}

std::string no_answer_text() {
  return "the command ended without an answer";
}

std::expected<std::string, std::string> string_arg(const Call& call, std::string_view key) {
  const std::string prefix = "command " + call.name + ": ";
  if (!call.args.is_object()) return std::unexpected(bad_arguments_text(call.name));
  auto found = call.args.find(key);
  if (found == call.args.end()) {
    return std::unexpected(prefix + "missing argument `" + std::string(key) + "`");
  }
  if (!found->is_string()) {
    return std::unexpected(prefix + "argument `" + std::string(key) + "` must be a string");
  }
  return found->get<std::string>();
}

}  // namespace orvane::shell
