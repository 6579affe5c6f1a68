// Routing the page's calls: read the envelope, wait for the setup hook, hand to the command
// handler, and answer whatever the handler cannot.
#include "shell/dispatch.hpp"

#include <exception>
#include <utility>

#include "json/strict.hpp"

namespace orvane::shell {

namespace {

// The page matches an answer to its call by the call's number.
json::Value call_id(const json::Value& call) {
  // A missing or non-numeric id gives null: a call with "id": "7" is answered with "id": null.
  auto id = call.find("id");
  return id != call.end() && id->is_number() ? *id : json::Value();
}

Reply answer_channel(json::Value id, Dispatcher::Send send) {
  return Reply([id = std::move(id), send = std::move(send)](bool ok, std::string result) {
    json::Ordered answer;
    answer["id"] = id;
    answer["ok"] = ok;
    // The result is already JSON text and goes in as a string, so it is encoded twice: {"a":1}
    // travels as "{\"a\":1}".
    answer["json"] = std::move(result);
    send(json::dump(answer));
  });
}

}  // namespace

Dispatcher::Dispatcher(App app, CommandHandler handler)
    : app_(std::move(app)), handler_(std::move(handler)) {}

void Dispatcher::dispatch(std::string_view message, Send send) {
  auto parsed = json::parse_plain(message);
  if (!parsed || !parsed->is_object()) {
    answer_channel(nullptr, std::move(send)).error(malformed_call_text());
    return;
  }
  // Made before the remaining checks, so each refusal from here on carries the call's id.
  Reply reply = answer_channel(call_id(*parsed), std::move(send));
  auto name = json::string_member(*parsed, "name");
  if (!name) {
    reply.error(malformed_call_text());
    return;
  }
  Call call{std::move(*name), parsed->value("args", json::Value()), std::move(reply)};
  // Missing args became null above and are refused here too: a command without arguments has to
  // send {}.
  if (!call.args.is_object()) {
    call.reply.error(bad_arguments_text(call.name));
    return;
  }
  // Only well-formed calls wait; malformed ones were answered above, even before enable().
  if (!enabled_) {
    waiting_.push_back(std::move(call));
    return;
  }
  run(call);
}

void Dispatcher::enable() {
  enabled_ = true;
  // The queue is emptied before the calls run, and the flag is already set, so a handler that
  // leads back into dispatch() cannot grow the list being walked.
  auto waiting = std::exchange(waiting_, {});
  for (auto& call : waiting) run(call);
}

void Dispatcher::run(Call& call) {
  try {
    // A handler that returns true may answer later through a copy of the reply. If it has already
    // answered, the errors here and below change nothing, since the first answer wins.
    if (!handler_ || !handler_(app_, call)) call.reply.error(command_not_found_text(call.name));
  } catch (const std::exception& e) {
    call.reply.error("command " + call.name + " failed: " + e.what());
  } catch (...) {
    call.reply.error("command " + call.name + " failed");
  }
}

std::string event_message(std::string_view event, std::string_view payload_json) {
  json::Ordered message;
  message["event"] = event;
  message["payload"] = payload_json;
  return json::dump(message);
}

std::string malformed_call_text() {
  return "malformed command call";
}

}  // namespace orvane::shell
