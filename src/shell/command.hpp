// A call from the page to a named command, its arguments and its one answer.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "json/strict.hpp"

namespace orvane::shell {

class App;

// The answer channel of one call. Exactly one answer reaches the page: the first one given wins,
// and when the last copy of a Reply is dropped without an answer it answers with an error, so the
// page's promise never hangs. Copies share the one answer (a copy can be captured by a task).
// Callable from any thread; the backend marshals the answer to the main thread.
class Reply {
 public:
  // ok: true for a result, false for an error; json is the serialised result, or the error text
  // serialised as a JSON string.
  using Sink = std::function<void(bool ok, std::string json)>;

  explicit Reply(Sink sink);

  void ok(const json::Ordered& result) const;  // members keep their order
  void error(std::string text) const;          // a plain user-facing text
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Call {
  std::string name;
  json::Value args;  // always an object
  Reply reply;
};

// Routes a call by name. Returns false when no command has that name; the shell then answers
// with its not-found text. Runs on the main thread.
using CommandHandler = std::function<bool(const App& app, Call& call)>;

// The shell's own texts.
std::string command_not_found_text(std::string_view name);
// The answer of a call whose arguments were not a JSON object.
std::string bad_arguments_text(std::string_view name);
// The answer of a call whose Reply was dropped unanswered.
std::string no_answer_text();

// Reads a required argument. A missing key or a value of another JSON type gives the shell's text
// naming the argument and the command.
std::expected<std::string, std::string> string_arg(const Call& call, std::string_view key);

}  // namespace orvane::shell
