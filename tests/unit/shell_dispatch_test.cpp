// The dispatcher answers every message once: bad messages by itself, unknown names with the
// not-found text, and nothing before the setup hook has let it run.
#include <gtest/gtest.h>

#include "shell/dispatch.hpp"
#include "support/headless_host.hpp"

using namespace orvane::shell;

namespace {

struct Answers {
  std::vector<std::pair<bool, nlohmann::json>> list;
  Reply reply() {
    return Reply([this](bool ok, const std::string& json) {
      list.emplace_back(ok, nlohmann::json::parse(json));
    });
  }
};

// Handles "echo" (answers its args) and "boom" (throws).
bool test_handler(const App&, Call& call) {
  if (call.name == "echo") {
    call.reply.ok(call.args);
    return true;
  }
  if (call.name == "boom") throw std::runtime_error("exploded");
  return false;
}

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
    answers.list.clear();
    dispatcher.dispatch(c.message, answers.reply());
    ASSERT_EQ(answers.list.size(), 1u) << c.message;
    EXPECT_EQ(answers.list[0].first, c.ok) << c.message;
    EXPECT_EQ(answers.list[0].second, c.answer) << c.message;
  }
}

TEST_F(DispatcherTest, calls_wait_until_enabled_then_run_in_order) {
  dispatcher.dispatch(R"({"name":"echo","args":{"n":1}})", answers.reply());
  dispatcher.dispatch(R"({"name":"echo","args":{"n":2}})", answers.reply());
  EXPECT_TRUE(answers.list.empty());
  dispatcher.enable();
  ASSERT_EQ(answers.list.size(), 2u);
  EXPECT_EQ(answers.list[0].second["n"], 1);
  EXPECT_EQ(answers.list[1].second["n"], 2);
}
