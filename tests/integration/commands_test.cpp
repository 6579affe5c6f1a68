// The command table: exact names, arguments checked before anything runs, one answer per call.
#include "commands.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/headless_host.hpp"
#include "support/loopback_server.hpp"
#include "support/system.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// A loopback platform that signs in anyone and counts the requests it gets.
class CommandTable : public ::testing::Test {
 protected:
  // Runs after the members are built, so server_ already has its port here. The state starts with
  // no session and version 0.1.0, which the get_state answers below depend on.
  void SetUp() override {
    app_.manage(std::make_shared<AppState>(
        server_.origin() + "/api", net::HttpClient::create().value(), "0.1.0", std::nullopt));
  }
  // Shuts the app down before removing its data folder, so that no command still at work meets a
  // folder being deleted.
  void TearDown() override {
    app_.shutdown();
    fs::remove_all(*app_.app_data_dir());
  }

  // Sends one call; returns whether it was handled and, when it was, its one answer.
  std::pair<bool, std::optional<shell::Answer>> call(std::string name, nlohmann::json args) {
    auto recorded = shell::make_call(std::move(name), std::move(args));
    bool handled = handle_command(app_, recorded.call);
    if (!handled) return {false, std::nullopt};
    {
      // Moves what is left of the call into this block, so the test's own hold on it ends before
      // the wait and not at the end of the function.
      shell::Call drop = std::move(recorded.call);
    }
    // The limit makes a command that never answers fail its test instead of hanging the run.
    if (recorded.answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
      return {true, std::nullopt};
    return {true, recorded.answer.get()};
  }

  // Atomic because the handler runs on a server thread. Both fields precede server_, whose handler
  // writes them, so they are destroyed after it.
  std::atomic<int> requests_{0};
  std::string last_body_;
  testing::LoopbackServer server_{[this](httplib::Server& routes) {
    routes.Post("/api/auth/login",
                [this](const httplib::Request& request, httplib::Response& response) {
                  ++requests_;
                  last_body_ = request.body;
                  response.set_content(
                      R"({"accessToken":"tok","user":{"id":"1","username":"Alice","role":"user"}})",
                      "application/json");
                });
    // Idle connections are dropped after one second, so a kept-alive client connection does not
    // hold up stopping the server for long.
    routes.set_keep_alive_timeout(1);
  }};
  testing::TempDir root_;
  // Must stand before app_, so that the variable already points into root_ when the app is built.
  testing::ScopedEnv data_home_{"XDG_DATA_HOME", root_.path().string()};
  shell::App app_{std::make_shared<shell::HeadlessHost>(),
                  testing::unique_name("test.orvane.commands"), 2};
};

TEST_F(CommandTable, names_match_exactly) {
  for (const char* name : {"Get_state", "get_state ", " get_state", "GET_STATE", "getState", "",
                           "login\n", "unknown"}) {
    EXPECT_FALSE(call(name, nlohmann::json::object()).first) << '"' << name << '"';
  }
}

TEST_F(CommandTable, get_state_and_logout_answer_synchronously) {
  auto [handled, state] = call("get_state", nlohmann::json::object());
  ASSERT_TRUE(handled && state);
  EXPECT_TRUE(state->ok);
  // Compared as text, so the order of the keys and the nulls for a missing session count as well.
  EXPECT_EQ(state->json, R"({"logged_in":false,"username":null,"role":null,"version":"0.1.0"})");

  auto [logout_handled, logout] = call("logout", nlohmann::json::object());
  ASSERT_TRUE(logout_handled && logout);
  EXPECT_TRUE(logout->ok);
  EXPECT_EQ(logout->json, "null");
}

TEST_F(CommandTable, bad_arguments_are_answered_by_the_shell_and_send_nothing) {
  struct Case {
    const char* name;
    nlohmann::json args;
    const char* missing;
  };
  // Covers an absent key, a number, a null and an empty object. With both names absent, username
  // is the one reported.
  const Case cases[] = {
      {"login", {{"username", "alice"}}, "password"},
      {"login", {{"password", "secret"}}, "username"},
      {"login", {{"username", 7}, {"password", "secret"}}, "username"},
      {"register", {{"username", "alice"}, {"password", nullptr}}, "password"},
      {"register", nlohmann::json::object(), "username"},
  };
  for (const auto& c : cases) {
    auto [handled, answer] = call(c.name, c.args);
    ASSERT_TRUE(handled && answer) << c.name;
    EXPECT_FALSE(answer->ok);
    // The expected message is taken from shell::string_arg itself, run on the same arguments, so a
    // change of its wording does not break this test. The probe's reply does nothing.
    shell::Call probe{c.name, c.args, shell::Reply([](bool, const std::string&) {})};
    auto expected = shell::string_arg(probe, c.missing);
    ASSERT_FALSE(expected);
    EXPECT_EQ(answer->json, nlohmann::json(expected.error()).dump()) << c.name;
  }
  EXPECT_EQ(requests_, 0);
}

TEST_F(CommandTable, login_ignores_extra_keys_and_keeps_the_platforms_spelling) {
  auto [handled, answer] =
      call("login", {{"username", "alice"}, {"password", "secret"}, {"remember", true}});
  ASSERT_TRUE(handled && answer);
  EXPECT_TRUE(answer->ok) << answer->json;
  EXPECT_EQ(answer->json, R"({"id":"1","username":"Alice","role":"user"})");
  // The JSON library sorts object keys, hence password before username; the extra "remember" is
  // not passed on.
  EXPECT_EQ(last_body_, R"({"password":"secret","username":"alice"})");

  auto [_, state] = call("get_state", nlohmann::json::object());
  EXPECT_EQ(state->json,
            R"({"logged_in":true,"username":"Alice","role":"user","version":"0.1.0"})");
  EXPECT_TRUE(fs::exists(*app_.app_data_dir() / "session.json"));
}

}  // namespace
}  // namespace orvane
