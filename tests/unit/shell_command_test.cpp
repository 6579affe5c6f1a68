// Replies answer exactly once; the shell's texts for bad calls name the command and argument.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/command.hpp"
#include "support/headless_host.hpp"

using namespace orvane::shell;

namespace {

// Checks the answering side of a command call. An answer is a success flag and a JSON text,
// delivered once however many copies or threads try, and an error is supplied when the last copy
// goes away unanswered. Recorder collects what its Reply delivers; the reply points back to the
// recorder, which therefore has to outlive it. The later tests read arguments and fixed texts,
// with make_call pairing a call with a future for its answer.
struct Recorder {
  std::vector<std::pair<bool, std::string>> answers;
  Reply reply() {
    return Reply([this](bool ok, std::string json) { answers.emplace_back(ok, std::move(json)); });
  }
};

}  // namespace

TEST(Reply, first_answer_wins_and_later_ones_are_ignored) {
  Recorder recorder;
  {
    Reply reply = recorder.reply();
    // The copy is what is tested.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    Reply copy = reply;
    // nlohmann takes a list of string and value pairs as an object, hence {"a":1} below.
    reply.ok({{"a", 1}});
    copy.error("late");
    reply.ok(2);
    EXPECT_TRUE(copy.answered());
  }
  // Checked after the block, so that destroying both handles is covered as well: it must not add a
  // second answer.
  ASSERT_EQ(recorder.answers.size(), 1u);
  EXPECT_TRUE(recorder.answers[0].first);
  EXPECT_EQ(recorder.answers[0].second, R"({"a":1})");
}

TEST(Reply, error_text_travels_as_a_json_string) {
  Recorder recorder;
  recorder.reply().error("用户名或密码错误 \"x\"\n");
  ASSERT_EQ(recorder.answers.size(), 1u);
  EXPECT_FALSE(recorder.answers[0].first);
  EXPECT_EQ(nlohmann::json::parse(recorder.answers[0].second), "用户名或密码错误 \"x\"\n");
}

TEST(Reply, error_text_with_invalid_utf8_still_answers) {
  Recorder recorder;
  // The byte 0xFF never occurs in valid UTF-8, and nlohmann's dump() throws on it by default. The
  // caller must still get a parseable JSON string.
  recorder.reply().error("bad \xff byte");
  ASSERT_EQ(recorder.answers.size(), 1u);
  EXPECT_TRUE(nlohmann::json::parse(recorder.answers[0].second).is_string());
}

TEST(Reply, dropping_every_copy_unanswered_answers_an_error_once) {
  Recorder recorder;
  {
    Reply reply = recorder.reply();
    Reply copy = reply;
    // The moved-from copy is destroyed too and must not produce an answer of its own.
    Reply moved = std::move(copy);
    EXPECT_FALSE(reply.answered());
  }
  ASSERT_EQ(recorder.answers.size(), 1u);
  EXPECT_FALSE(recorder.answers[0].first);
  EXPECT_EQ(nlohmann::json::parse(recorder.answers[0].second), no_answer_text());
}

TEST(Reply, racing_answers_from_threads_give_exactly_one) {
  std::atomic<int> count{0};
  {
    Reply reply([&](bool, const std::string&) { ++count; });
    std::vector<std::jthread> threads;
    threads.reserve(8);
    for (int i = 0; i < 8; ++i) {
      // Every thread holds its own copy. Odd numbers answer ok and even ones an error, so both
      // kinds compete.
      threads.emplace_back([reply, i] { i % 2 ? reply.ok(nullptr) : reply.error("e"); });
    }
  }
  // The threads were declared after reply, so they were joined before it was destroyed, and the
  // count is final here.
  EXPECT_EQ(count.load(), 1);
}

TEST(StringArg, reads_strings_and_names_argument_and_command_otherwise) {
  struct Case {
    nlohmann::json args;
    std::expected<std::string, std::string> want;
  };
  // An empty string is a valid value and surplus arguments are ignored. A missing argument and a
  // null one get different texts, and arguments that are not an object are refused as a whole.
  const Case cases[] = {
      {{{"username", "ann"}, {"password", "p w"}}, "p w"},
      {{{"username", "ann"}, {"password", ""}, {"extra", 1}}, ""},
      {{{"username", "ann"}}, std::unexpected("command login: missing argument `password`")},
      {{{"password", 12}}, std::unexpected("command login: argument `password` must be a string")},
      {{{"password", nullptr}},
       std::unexpected("command login: argument `password` must be a string")},
      {nlohmann::json::array({"p"}), std::unexpected(bad_arguments_text("login"))},
  };
  for (const auto& c : cases) {
    auto recorded = make_call("login", c.args);
    EXPECT_EQ(string_arg(recorded.call, "password"), c.want) << c.args.dump();
  }
}

TEST(ShellTexts, not_found_names_the_command_verbatim) {
  // Capitals and the space at the end are kept, so the caller sees the name just as it was sent.
  EXPECT_EQ(command_not_found_text("Get_State "), "command `Get_State ` not found");
  EXPECT_EQ(bad_arguments_text("login"), "command login: arguments must be a JSON object");
}

TEST(MakeCall, answer_is_readable_from_the_future) {
  auto recorded = make_call("x");
  recorded.call.reply.ok(true);
  // The reply was given above, so this does not block.
  auto answer = recorded.answer.get();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "true");
}
