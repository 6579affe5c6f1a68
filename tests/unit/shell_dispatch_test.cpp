// The dispatcher answers every message once, in the envelope both window backends carry: bad
// messages by itself, unknown names with the not-found text, and nothing before the setup hook has
// let it run.
#include <gtest/gtest.h>

#include "shell/dispatch.hpp"
#include "support/headless_host.hpp"

using namespace orvane::shell;

namespace {

// The answers' envelopes as they reach the page, their "json" member parsed.
struct Answers {
  // In order of arrival, each with the envelope's "ok" flag first.
  std::vector<std::pair<bool, nlohmann::json>> list;
  // The returned function refers to this object, which must therefore outlive any call still
  // waiting in the dispatcher.
  Dispatcher::Send send() {
    return [this](const std::string& message) {
      // The answer is JSON within JSON: "json" holds a string that has to be parsed a second time.
      // at() throws when a member is missing rather than making one up.
      auto envelope = nlohmann::json::parse(message);
      list.emplace_back(envelope.at("ok").get<bool>(),
                        nlohmann::json::parse(envelope.at("json").get<std::string>()));
    };
  }
};

// Handles "echo" (answers its args) and "boom" (throws).
bool test_handler(const App&, Call& call) {
  if (call.name == "echo") {
    call.reply.ok(call.args);
    return true;
  }
  // Leaves without answering; the dispatcher has to turn the exception into the call's single
  // error answer.
  if (call.name == "boom") throw std::runtime_error("exploded");
  // False hands the name back to the dispatcher, which answers with the not-found text.
  return false;
}

// The dispatcher is built from app, so app has to be declared first. The destructor's body runs
// before any member is destroyed, so shutdown() still finds all of them alive.
class DispatcherTest : public ::testing::Test {
 protected:
  ~DispatcherTest() override { app.shutdown(); }
  App app{std::make_shared<HeadlessHost>(), "test.app"};
  Dispatcher dispatcher{app, test_handler};
  Answers answers;
};

}  // namespace

TEST_F(DispatcherTest, every_message_gets_exactly_one_answer) {
  dispatcher.enable();
  struct Case {
    std::string message;
    bool ok;
    nlohmann::json answer;
  };
  // Names must match exactly, so "Echo" and "echo " are unknown. An array, null and a missing
  // member are all refused as arguments with the same text. A name that is not a string, a message
  // that is not an object and text that is not JSON count as malformed.
  const Case cases[] = {
      {R"({"name":"echo","args":{"a":1}})", true, {{"a", 1}}},
      {R"({"name":"echo","args":{}})", true, nlohmann::json::object()},
      {R"({"name":"Echo","args":{}})", false, command_not_found_text("Echo")},
      {R"({"name":"echo ","args":{}})", false, command_not_found_text("echo ")},
      {R"({"name":"echo","args":[1]})", false, bad_arguments_text("echo")},
      {R"({"name":"echo","args":null})", false, bad_arguments_text("echo")},
      {R"({"name":"echo"})", false, bad_arguments_text("echo")},
      {R"({"name":7,"args":{}})", false, malformed_call_text()},
      {R"([1,2])", false, malformed_call_text()},
      {"not json", false, malformed_call_text()},
      {R"({"name":"boom","args":{}})", false, "command boom failed: exploded"},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so a size of 1 means one answer to this very message.
    answers.list.clear();
    dispatcher.dispatch(c.message, answers.send());
    ASSERT_EQ(answers.list.size(), 1u) << c.message;
    EXPECT_EQ(answers.list[0].first, c.ok) << c.message;
    EXPECT_EQ(answers.list[0].second, c.answer) << c.message;
  }
}

TEST_F(DispatcherTest, calls_wait_until_enabled_then_run_in_order) {
  dispatcher.dispatch(R"({"name":"echo","args":{"n":1}})", answers.send());
  dispatcher.dispatch(R"({"name":"echo","args":{"n":2}})", answers.send());
  EXPECT_TRUE(answers.list.empty());
  dispatcher.enable();
  // enable() itself runs the waiting calls, so both answers are there when it returns.
  ASSERT_EQ(answers.list.size(), 2u);
  EXPECT_EQ(answers.list[0].second["n"], 1);
  EXPECT_EQ(answers.list[1].second["n"], 2);
}

TEST_F(DispatcherTest, answers_carry_the_calls_number_and_nothing_else) {
  dispatcher.enable();
  struct Case {
    std::string message;
    std::string answer;
  };
  // Only a number comes back as the id: the string "9" gives null, though the call still runs.
  // {"id":10} has no name, yet its error carries the 10, while the invalid byte leaves no id to
  // return.
  const Case cases[] = {
      {R"({"id":7,"name":"echo","args":{"引":"号"}})",
       R"({"id":7,"ok":true,"json":"{\"引\":\"号\"}"})"},
      {R"({"id":8,"name":"nope","args":{}})",
       R"({"id":8,"ok":false,"json":"\"command `nope` not found\""})"},
      {R"({"id":"9","name":"echo","args":{}})", R"({"id":null,"ok":true,"json":"{}"})"},
      {R"({"name":"echo","args":{}})", R"({"id":null,"ok":true,"json":"{}"})"},
      {R"({"id":10})", R"({"id":10,"ok":false,"json":"\"malformed command call\""})"},
      {"\xFF", R"({"id":null,"ok":false,"json":"\"malformed command call\""})"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> sent;
    // Keeps the raw text instead of parsing it, because the order of the members and the escaping
    // are part of what is compared.
    dispatcher.dispatch(c.message, [&](const std::string& message) { sent.push_back(message); });
    ASSERT_EQ(sent.size(), 1u) << c.message;
    EXPECT_EQ(sent[0], c.answer) << c.message;
  }
}

TEST(DispatcherEnvelope, events_carry_their_payload_as_text) {
  // The payload's quotes are escaped inside the outer string, while the non-ASCII character passes
  // through as it is.
  EXPECT_EQ(event_message("client-manifest", R"({"a":"引"})"),
            R"({"event":"client-manifest","payload":"{\"a\":\"引\"}"})");
  // Whatever the payload holds, the page receives well-formed UTF-8.
  EXPECT_EQ(event_message("e", "\xC3\x28"), "{\"event\":\"e\",\"payload\":\"\xEF\xBF\xBD(\"}");
}
