// The application handle: state registry, events marshalled to the main thread, async runtime.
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

// Drives the application handle against a headless host instead of a real window. Copies of the
// handle, in local variables and inside tasks, work on the same state, which is looked up by type.
// Tasks spawned on the handle's executor run apart from the test body, so the tests wait on
// promises or on the host's event list before they check anything. Each test calls shutdown() when
// it is done with the handle.
struct Counter {
  int value = 0;
};

}  // namespace

TEST(App, state_registry_keeps_one_value_per_type_shared_by_copies) {
  App app(std::make_shared<HeadlessHost>(), "test.app");
  EXPECT_EQ(app.state<Counter>(), nullptr);
  app.manage(std::make_shared<Counter>(Counter{1}));
  // The copy is what is tested.
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
  App copy = app;
  ASSERT_NE(copy.state<Counter>(), nullptr);
  EXPECT_EQ(copy.state<Counter>()->value, 1);
  // A type that was never managed gives null, even though another type is registered by now.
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
  // The task runs on another thread, so the list is read only after both events are in. ASSERT
  // keeps events[1] from being indexed when the wait times out.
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
  // The host answers false for this label, yet the list below contains it: a refused request was
  // still forwarded.
  EXPECT_FALSE(app.focus("other"));
  EXPECT_EQ(host->focus_requests(), (std::vector<std::string>{"main", "other"}));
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
          // An hour is far longer than the test, so the task can end only by being destroyed, not
          // by its timer.
          asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
          started.set_value();
          co_await timer.async_wait(asio::use_awaitable);
        },
        asio::detached);
    // From here only the task keeps the int alive, so the weak pointer tells whether the task
    // still exists.
    token.reset();
    // Without this wait, shutdown() could come before the task had run at all.
    started.get_future().wait();
    app.shutdown();
  }
  EXPECT_TRUE(alive.expired());
}
