// Hands the page's calls to the command handler, each with exactly one answer, and owns the
// bridge's envelope: the window backends only carry its texts.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/command.hpp"

namespace orvane::shell {

// The envelope, JSON text in both directions:
//   call    {"id": <number>, "name": <string>, "args": <object>}      page → native
//   answer  {"id": <the call's id, or null>, "ok": <bool>, "json": <JSON text>}  native → page
//   event   {"event": <string>, "payload": <JSON text>}              native → page
// "json" is the result, or the error text as a JSON string.
class Dispatcher {
 public:
  // Carries one answer text to the page. Called once per call, from any thread; the backend
  // marshals it to the main thread.
  using Send = std::function<void(std::string message)>;

  Dispatcher(App app, CommandHandler handler);

  // message: a call's text. Main thread. Until enable() is called, calls wait; then they run in
  // the order they came.
  void dispatch(std::string_view message, Send send);
  void enable();

 private:
  void run(Call& call);

  App app_;
  CommandHandler handler_;
  bool enabled_ = false;
  std::vector<Call> waiting_;
};

// An event's text for the page; payload_json is the payload as JSON text.
std::string event_message(std::string_view event, std::string_view payload_json);

// The answer to a message that is not a call at all.
std::string malformed_call_text();

}  // namespace orvane::shell
