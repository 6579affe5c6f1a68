// Hands the page's calls to the command handler, each with exactly one answer.
#pragma once

#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/command.hpp"

namespace orvane::shell {

class Dispatcher {
 public:
  Dispatcher(App app, CommandHandler handler);

  // message: the bridge's JSON text {"name": <string>, "args": <object>}. Main thread. Until
  // enable() is called, calls wait; then they run in the order they came.
  void dispatch(std::string_view message, Reply reply);
  void enable();

 private:
  void run(Call& call);

  App app_;
  CommandHandler handler_;
  bool enabled_ = false;
  std::vector<Call> waiting_;
};

// The answer to a message that is not a call at all.
std::string malformed_call_text();

}  // namespace orvane::shell
