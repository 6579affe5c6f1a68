// Ending the application while requests are out: every thread stops, in an order in which
// nothing posts into a runtime that is gone, and every call still gets its one answer.
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "commands.hpp"
#include "shell/builder.hpp"
#include "support/headless_host.hpp"
#include "support/silent_socket.hpp"
#include "support/system.hpp"
#include "update/update.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::SilentSocket;
using testing::thread_count;

// One run of the application over the headless backend with a sign-in, a manifest fetch and an
// update check out at once, all to a server that never answers; the window closes meanwhile.
std::vector<shell::Answer> run_and_close_with_requests_out(const SilentSocket& silent) {
  const std::string origin = "127.0.0.1:" + std::to_string(silent.port());
  shell::HeadlessBackend backend;
  std::promise<shell::App> ready;
  update::Settings settings;
  settings.endpoints = {"https://" + origin + "/download/latest.json"};
  settings.current_version = "0.1.0";

  shell::Builder builder;
  builder.plugin(update::plugin(settings))
      .setup([&](const shell::App& app) -> std::expected<void, std::string> {
        auto client = net::HttpClient::create().value();
        app.on_shutdown([client] { client.stop(); }).keep();
        app.manage(
            std::make_shared<AppState>("http://" + origin + "/api", client, "0.1.0", std::nullopt));
        ready.set_value(app);
        return {};
      })
      .commands(handle_command);

  std::vector<std::future<shell::Answer>> answers;
  std::jthread closer([&] {
    shell::App app = ready.get_future().get();
    std::promise<void> sent;
    app.post_main([&] {
      for (const auto& [name, args] :
           {std::pair{"login", nlohmann::json{{"username", "u"}, {"password", "p"}}},
            std::pair{"fetch_manifest", nlohmann::json::object()},
            std::pair{"install_update", nlohmann::json::object()}}) {
        auto recorded = shell::make_call(name, args);
        handle_command(app, recorded.call);
        answers.push_back(std::move(recorded.answer));
      }
      sent.set_value();
    });
    sent.get_future().wait();
    std::this_thread::sleep_for(100ms);  // the requests reach the server's backlog
    backend.quit();
  });
  auto status = builder.run(shell::Context{.identifier = "test.orvane.shutdown"}, backend);
  EXPECT_EQ(status, 0);
  closer.join();

  std::vector<shell::Answer> out;
  for (auto& answer : answers) {
    if (answer.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "a call was left without an answer";
      continue;
    }
    out.push_back(answer.get());
  }
  return out;
}

TEST(Shutdown, closing_with_requests_out_stops_every_thread_and_answers_every_call) {
  SilentSocket silent;
  std::size_t after_first = 0;  // a sanitizer's runtime may start a thread of its own at first use
  for (int round = 0; round < 20; ++round) {
    auto answers = run_and_close_with_requests_out(silent);
    if (round == 0) after_first = thread_count();
    ASSERT_EQ(answers.size(), 3u);
    for (const auto& answer : answers) {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.json, nlohmann::json(shell::no_answer_text()).dump());
    }
  }
  EXPECT_EQ(thread_count(), after_first);
}

}  // namespace
}  // namespace orvane
