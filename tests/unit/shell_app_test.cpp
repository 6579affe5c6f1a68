// The application handle: state registry, events marshalled to the main thread, data folder,
// async runtime.
#include <cstdlib>
#include <future>
#include <optional>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "shell/app.hpp"
#include "support/headless_host.hpp"

using namespace orvane::shell;

namespace {

// Sets or unsets environment variables for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct Counter {
  int value = 0;
};

}  // namespace

TEST(App, state_registry_keeps_one_value_per_type_shared_by_copies) {
  App app(std::make_shared<HeadlessHost>(), "test.app");
  EXPECT_EQ(app.state<Counter>(), nullptr);
  app.manage(std::make_shared<Counter>(Counter{1}));
  App copy = app;
  ASSERT_NE(copy.state<Counter>(), nullptr);
  EXPECT_EQ(copy.state<Counter>()->value, 1);
  EXPECT_EQ(app.state<std::string>(), nullptr);
  app.shutdown();
}

TEST(App, events_from_worker_threads_are_delivered_on_the_main_thread) {
  auto host = std::make_shared<HeadlessHost>();
  App app(host, "test.app");
  std::promise<bool> on_main;
  host->post([&] { on_main.set_value(host->on_main_thread()); });
  EXPECT_TRUE(on_main.get_future().get());

  asio::co_spawn(
      app.executor(),
      [app]() -> asio::awaitable<void> {
        app.emit("manifest-update", R"({"a":1})");
        app.emit("session-expired", "null");
        co_return;
      },
      asio::detached);
  ASSERT_TRUE(host->wait_for_events(2, std::chrono::seconds(10)));
  auto events = host->events();
  EXPECT_EQ(events[0].event, "manifest-update");
  EXPECT_EQ(events[0].payload_json, R"({"a":1})");
  EXPECT_EQ(events[1].event, "session-expired");
  app.shutdown();
}

TEST(App, focus_reaches_the_host) {
  auto host = std::make_shared<HeadlessHost>();
  App app(host, "test.app");
  EXPECT_TRUE(app.focus("main"));
  EXPECT_FALSE(app.focus("other"));
  EXPECT_EQ(host->focus_requests(), (std::vector<std::string>{"main", "other"}));
  app.shutdown();
}

TEST(App, app_data_dir_follows_xdg_data_home_then_home) {
  struct Case {
    const char* data_home;
    const char* home;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"/data", "/home/u", "/data/test.app"},
      {"", "/home/u", "/home/u/.local/share/test.app"},
      {"relative/dir", "/home/u", "/home/u/.local/share/test.app"},
      {nullptr, "/home/u", "/home/u/.local/share/test.app"},
  };
  App app(std::make_shared<HeadlessHost>(), "test.app");
  for (const auto& c : cases) {
    ScopedEnv data_home("XDG_DATA_HOME", c.data_home);
    ScopedEnv home("HOME", c.home);
    auto dir = app.app_data_dir();
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(dir->string(), *c.want) << (c.data_home ? c.data_home : "(unset)");
  }
  app.shutdown();
}

TEST(App, shutdown_destroys_tasks_parked_on_timers) {
  auto host = std::make_shared<HeadlessHost>();
  std::weak_ptr<int> alive;
  {
    App app(host, "test.app");
    auto token = std::make_shared<int>(1);
    alive = token;
    std::promise<void> started;
    asio::co_spawn(
        app.executor(),
        [app, token, &started]() -> asio::awaitable<void> {
          asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
          started.set_value();
          co_await timer.async_wait(asio::use_awaitable);
        },
        asio::detached);
    token.reset();
    started.get_future().wait();
    app.shutdown();
  }
  EXPECT_TRUE(alive.expired());
}
