// The builder's order: single instance, plugins, window, setup hook, commands; and the hand-over
// between two real processes.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/builder.hpp"
#include "support/headless_host.hpp"
#include "support/single_instance_fixture.hpp"

using namespace orvane::shell;
using namespace std::chrono_literals;

namespace {

// Runs the builder against a headless backend inside the test, then checks the single instance
// with real child processes. The builder tests collect steps and answers through callbacks that
// capture local variables by reference, and compare them once run has returned. The setup hook
// stores a Marker that the command handler reads back, so the answer shows whether the call waited
// for the hook. In the process tests each line() takes the child's next line of output, so the
// order of these calls is part of the check.
struct Marker {
  int value = 0;
};

TEST(Builder, plugins_then_window_then_setup_then_commands) {
  HeadlessBackend backend;
  std::vector<std::string> steps;
  std::optional<Reply> early_reply;
  std::vector<std::string> answers;

  Builder builder;
  builder
      .plugin([&](const App&) -> std::expected<void, std::string> {
        steps.push_back("plugin 1");
        return {};
      })
      .plugin([&](const App&) -> std::expected<void, std::string> {
        // The dispatcher is null until the window exists, so it tells which side of that point a
        // callback runs on.
        steps.push_back(backend.dispatcher() ? "plugin 2 after window" : "plugin 2");
        return {};
      })
      .setup([&](const App& app) {
        steps.push_back(backend.dispatcher() ? "setup after window" : "setup");
        // A call that arrives while the hook runs waits for it.
        backend.dispatcher()->dispatch(
            R"({"id":1,"name":"read","args":{}})",
            [&](const std::string& answer) { answers.push_back(answer); });
        // Looked at before the Marker is stored: a call that ran at once would already have left
        // its answer here.
        steps.push_back(answers.empty() ? "call waited" : "call ran early");
        app.manage(std::make_shared<Marker>(Marker{7}));
        // Quitting inside the hook does not drop the waiting call; its answer is still expected
        // after run returns.
        backend.quit();
        return std::expected<void, std::string>();
      })
      .commands([&](const App& app, Call& call) {
        if (call.name != "read") return false;
        auto marker = app.state<Marker>();
        // 0 stands for a missing Marker, so the 7 in the final answer proves that the hook had
        // finished first.
        call.reply.ok(marker ? marker->value : 0);
        return true;
      });
  Context context;
  context.identifier = "test.builder";
  EXPECT_EQ(builder.run(context, backend), 0);
  EXPECT_EQ(steps, (std::vector<std::string>{"plugin 1", "plugin 2", "setup after window",
                                             "call waited"}));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], R"({"id":1,"ok":true,"json":"7"})");
}

TEST(Builder, failing_plugin_stops_startup_with_its_text) {
  HeadlessBackend backend;
  bool later_ran = false;
  Builder builder;
  builder.plugin([](const App&) -> std::expected<void, std::string> {
    return std::unexpected("updater settings are invalid");
  });
  builder.plugin([&](const App&) -> std::expected<void, std::string> {
    later_ran = true;
    return {};
  });
  builder.setup([&](const App&) -> std::expected<void, std::string> {
    later_ran = true;
    return {};
  });
  Context context;
  context.identifier = "test.builder";
  auto status = builder.run(context, backend);
  // Tests whether run returned an error, not whether its exit code is zero.
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "updater settings are invalid");
  EXPECT_FALSE(later_ran);
  // Still null, so startup stopped before any window was made.
  EXPECT_EQ(backend.dispatcher(), nullptr);
}

using orvane::testing::SingleInstanceTest;

TEST_F(SingleInstanceTest, second_copy_hands_over_args_and_cwd_and_exits_0) {
  auto first = start({id_});
  EXPECT_EQ(first->line(), "plugin");
  ASSERT_EQ(first->line(), "ready");

  const auto elsewhere = dir_ / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  // The argument with a space and the empty one would be lost or split if the arguments were
  // joined carelessly on the way.
  auto second = start({id_, "--flag", "two words", ""}, elsewhere);
  EXPECT_EQ(second->exit_status(), 0);
  EXPECT_EQ(second->line(1s), std::nullopt) << "the second copy started its own plugins";

  EXPECT_EQ(first->line(), launch_line(elsewhere, {id_, "--flag", "two words", ""}));
  EXPECT_EQ(first->line(), "focus main");
  EXPECT_EQ(first->exit_status(), 0);
}

TEST_F(SingleInstanceTest, a_copy_that_crashed_does_not_block_the_next_start) {
  {
    auto crashed = start({id_});
    ASSERT_EQ(crashed->line(), "plugin");
    // Killed without a chance to clean up, so whatever it held must not keep the next copy from
    // starting.
    crashed->kill();
  }
  auto next = start({id_});
  EXPECT_EQ(next->line(), "plugin");
  EXPECT_EQ(next->line(), "ready");
  // Shows that the new copy really took over the identifier: a later start reaches it and exits.
  auto later = start({id_, "x"});
  EXPECT_EQ(later->exit_status(), 0);
  EXPECT_EQ(next->line(), launch_line(dir_.path(), {id_, "x"}));
}

TEST_F(SingleInstanceTest, copies_with_other_identifiers_run_side_by_side) {
  auto one = start({id_ + ".one"});
  auto two = start({id_ + ".two"});
  // With a shared identifier the later copy would exit without printing this line.
  EXPECT_EQ(one->line(), "plugin");
  EXPECT_EQ(two->line(), "plugin");
  EXPECT_EQ(one->line(), "ready");
  EXPECT_EQ(two->line(), "ready");
}

}  // namespace
