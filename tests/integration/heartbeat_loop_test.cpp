// The heartbeat loop with a scaled second against a loopback platform: what each tick sends, what
// it emits, how the session and its file fare, and the waits between ticks.
#include <gtest/gtest.h>

#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "api.hpp"
#include "app_state.hpp"
#include "maintenance.hpp"
#include "os/platform.hpp"
#include "session.hpp"
#include "support/headless_host.hpp"
#include "support/loopback_server.hpp"
#include "support/system.hpp"

using namespace orvane;
using namespace orvane::testing;
using namespace std::chrono_literals;

// Plain arithmetic on HeartbeatTiming, with no loop and no server: the interval has a floor of 5,
// and failures replace it with a wait that doubles up to 60.
TEST(HeartbeatTiming, intervals_and_back_off_follow_the_rules) {
  // Each case starts with a failure, so it also shows that a manifest ends the back-off. Values
  // below 5 are raised to 5, and the largest 64-bit value must come through without overflowing.
  for (auto [sec, interval] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {0, 5}, {1, 5}, {5, 5}, {6, 6}, {3600, 3600}, {UINT64_MAX, UINT64_MAX}}) {
    HeartbeatTiming timing;
    timing.on_failure();
    timing.on_manifest(sec);
    EXPECT_EQ(timing.next_wait(), interval) << sec;
  }

  HeartbeatTiming timing;
  EXPECT_EQ(timing.next_wait(), 5u);
  timing.on_manifest(30);
  std::vector<std::uint64_t> waits;
  for (int i = 0; i < 7; ++i) {
    timing.on_failure();
    waits.push_back(timing.next_wait());
  }
  // The interval of 30 plays no part while failures last: the wait starts at 5 and doubles to 40,
  // and the next doubling, 80, is cut to 60 and stays there.
  EXPECT_EQ(waits, (std::vector<std::uint64_t>{5, 10, 20, 40, 60, 60, 60}));
  timing.on_manifest(0);
  EXPECT_EQ(timing.next_wait(), 5u);
  timing.on_failure();
  timing.on_expired();  // an expiry counts as a success for the back-off, keeping the interval
  EXPECT_EQ(timing.next_wait(), 5u);
}

namespace {

// Builds the manifest by hand because tests compare payloads as text, so the order of the fields
// matters. The announcement goes in unescaped and must not contain quotes or backslashes.
std::string manifest_json(std::uint64_t heartbeat_sec, const std::string& announcement = "") {
  return R"({"latestVersion":"1.2.0","minVersion":"0.1.0","downloadUrl":"https://d/x.msi",)"
         R"("notes":"","maintenance":false,"announcement":")" +
         announcement + R"(","heartbeatSec":)" + std::to_string(heartbeat_sec) + "}";
}

// Runs the real heartbeat_loop with a short unit in place of a second. Members are destroyed in
// reverse order, so app_ goes before the server it talks to and before the folder and variable its
// data path comes from.
class HeartbeatLoop : public ::testing::Test {
 protected:
  ~HeartbeatLoop() override {
    // Park the loop on a long wait before stopping the runtime, so no request is out.
    server_.answer("/api/client/manifest", 200, manifest_json(1'000'000, "parked"));
    server_.answer("/api/client/heartbeat", 200,
                   R"({"manifest":)" + manifest_json(1'000'000, "parked") + "}");
    // Both endpoints now answer "parked", so this works signed in or out. Once an event carries
    // that word, the loop has been told to wait a million units, about 16 minutes at 1 ms. After
    // ten seconds the shutdown goes ahead regardless.
    auto parked = [&] {
      for (const auto& e : host_->events())
        if (e.payload_json.find("parked") != std::string::npos) return true;
      return false;
    };
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!parked() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    app_.shutdown();
    // The error-code form is used because an exception leaving a destructor would end the whole
    // test program.
    std::error_code ignored;
    std::filesystem::remove_all(*app_.app_data_dir(), ignored);
  }

  // Call it once per test, after the server's first answers are set. With write_file false the
  // session exists in memory only. A failed save leaves this function early, and then state_ stays
  // null and no loop runs.
  void start(std::optional<Session> session, std::chrono::steady_clock::duration unit,
             bool write_file = true) {
    if (session && write_file) {
      ASSERT_TRUE(save_session(app_.app_data_dir(), *session));
    }
    state_ = std::make_shared<AppState>(server_.origin() + "/api", *net::HttpClient::create(),
                                        "0.1.0", session);
    app_.manage(state_);
    // Taken before the loop is spawned, so the time measured to the first request can't come out
    // shorter than the loop's own wait.
    started_ = std::chrono::steady_clock::now();
    // Nothing awaits the loop; it runs on until the destructor shuts the app down.
    asio::co_spawn(app_.executor(), heartbeat_loop(app_, unit), asio::detached);
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& e : host_->events()) names.push_back(e.event);
    return names;
  }
  bool file_exists() const { return std::filesystem::exists(*session_path(app_.app_data_dir())); }

  TempDir data_;
  ScopedEnv xdg_{"XDG_DATA_HOME", data_.path().string()};
  LoopbackServer server_;
  std::shared_ptr<shell::HeadlessHost> host_ = std::make_shared<shell::HeadlessHost>();
  shell::App app_{host_, unique_name("test.heartbeat"), 2};
  std::shared_ptr<AppState> state_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace

TEST_F(HeartbeatLoop, signed_out_it_fetches_the_manifest_each_interval_and_emits_every_one) {
  server_.answer("/api/client/manifest", 200, manifest_json(6, "公告"));
  // At 20 ms a unit, the first wait is at least 100 ms and the later ones at least 120 ms, which
  // tells 5 units from 6.
  const auto unit = 20ms;
  start(std::nullopt, unit);
  ASSERT_TRUE(host_->wait_for_events(3, 10s));

  auto events = host_->events();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].event, "manifest-update");
    EXPECT_EQ(events[i].payload_json, manifest_json(6, "公告"));
  }
  auto seen = server_.seen();
  // Goes over whatever has arrived, which may be more than three requests by now.
  for (const auto& s : seen) {
    EXPECT_EQ(s.method + " " + s.path, "GET /api/client/manifest");
    EXPECT_FALSE(s.has_header("Authorization"));
  }
  // Timers never fire early: the first tick waits 5 units, later ones heartbeatSec (6).
  EXPECT_GE(seen[0].at - started_, 5 * unit);
  EXPECT_GE(seen[1].at - seen[0].at, 6 * unit);
  EXPECT_GE(seen[2].at - seen[1].at, 6 * unit);
}

TEST_F(HeartbeatLoop, failures_back_off_silently_until_a_manifest_arrives) {
  // Shared with the handler, which the server may still run after the test's body has ended.
  auto calls = std::make_shared<std::atomic<int>>(0);
  // The first six requests fail and the seventh brings a manifest. Its heartbeatSec of 0 is raised
  // to 5, so the eighth request follows after the short wait again.
  server_.on("/api/client/manifest", [calls](const httplib::Request&, httplib::Response& res) {
    if (++*calls <= 6) {
      res.status = 502;
      res.set_content("<html>bad gateway</html>", "text/html");
    } else {
      res.set_content(manifest_json(0), "application/json");
    }
  });
  const auto unit = 1ms;
  start(std::nullopt, unit);
  // The eighth request is needed for the last of the seven gaps below, and the second event for a
  // second manifest after the failures.
  ASSERT_TRUE(server_.wait_for_requests(8, 10s));
  ASSERT_TRUE(host_->wait_for_events(2, 10s));

  auto seen = server_.seen();
  // Only lower bounds are checked, so a slow machine can't fail the test. Together the waits come
  // to 200 units, or 200 ms here.
  std::vector<int> least = {5, 10, 20, 40, 60, 60, 5};  // waits before requests 2..8
  for (std::size_t i = 0; i < least.size(); ++i)
    EXPECT_GE(seen[i + 1].at - seen[i].at, least[i] * unit) << "before request " << i + 2;
  // A 502 must count as a failure only, not as the end of the sign-in.
  auto names = event_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "session-expired"), 0);
}

TEST_F(HeartbeatLoop, a_rejected_login_is_forgotten_once_and_manifests_follow) {
  server_.answer("/api/client/heartbeat", 401, R"({"message":"token expired"})");
  server_.answer("/api/client/manifest", 200, manifest_json(0));
  start(Session{"old-token", "Alice", "user"}, 1ms);
  ASSERT_TRUE(file_exists());
  // Three requests are the refused heartbeat and two manifest fetches; two events are the expiry
  // and the first manifest.
  ASSERT_TRUE(server_.wait_for_requests(3, 10s));
  ASSERT_TRUE(host_->wait_for_events(2, 10s));

  auto seen = server_.seen();
  EXPECT_EQ(seen[0].method + " " + seen[0].path, "POST /api/client/heartbeat");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer old-token");
  // The body is compared as text: os comes before version, and its value is taken from the same
  // os_name call on whichever system runs the test.
  EXPECT_EQ(seen[0].body, R"({"os":")" + std::string(os::os_name()) + R"(","version":"0.1.0"})");
  EXPECT_EQ(seen[1].method + " " + seen[1].path, "GET /api/client/manifest");
  EXPECT_FALSE(file_exists());
  EXPECT_FALSE(state_->session());
  auto names = event_names();
  EXPECT_EQ(names[0], "session-expired");
  EXPECT_EQ(host_->events()[0].payload_json, "null");
  EXPECT_EQ(std::count(names.begin(), names.end(), "session-expired"), 1);

  // A sign-in made while the loop waits is used from the next tick on.
  server_.answer("/api/client/heartbeat", 200, R"({"manifest":)" + manifest_json(0, "beat") + "}");
  // The heartbeat's answer was switched to 200 just before this; in the other order the new token
  // could still meet the 401 and be dropped as well.
  ASSERT_TRUE(store_login(app_.app_data_dir(), *state_, Session{"new-token", "Alice", "user"}));
  auto until = std::chrono::steady_clock::now() + 10s;
  // Requests sent before the sign-in carry no token, so this polls the latest one until the new
  // token shows up, for ten seconds at most.
  while (server_.seen().back().header("Authorization") != "Bearer new-token" &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(server_.seen().back().header("Authorization"), "Bearer new-token");
}

TEST_F(HeartbeatLoop, an_expiry_clears_memory_even_when_the_file_is_already_gone) {
  // The empty body shows that the status alone is enough for an expiry.
  server_.answer("/api/client/heartbeat", 401, "");
  server_.answer("/api/client/manifest", 200, manifest_json(0));
  start(Session{"t", "Alice", "user"}, 1ms, /*write_file=*/false);
  ASSERT_FALSE(file_exists());
  ASSERT_TRUE(host_->wait_for_events(1, 10s));
  EXPECT_EQ(event_names()[0], "session-expired");
  EXPECT_FALSE(state_->session());
}

TEST_F(HeartbeatLoop, other_refusals_keep_the_session_and_back_off) {
  // Shared with the handler, which the server may still run after the test's body has ended.
  auto calls = std::make_shared<std::atomic<int>>(0);
  // Three different failures in a row: a 403, a 500, and a 200 whose body has no manifest. They
  // must back off by 5, 10 and 20 units, and only the fourth answer yields an event.
  server_.on("/api/client/heartbeat", [calls](const httplib::Request&, httplib::Response& res) {
    switch (++*calls) {
      case 1:
        res.status = 403;
        break;
      case 2:
        res.status = 500;
        break;
      case 3:
        res.set_content(R"({"ok":true})", "application/json");
        break;  // no manifest
      default:
        res.set_content(R"({"manifest":)" + manifest_json(0) + "}", "application/json");
    }
  });
  const auto unit = 1ms;
  Session session{"tok", "Alice", "user"};
  start(session, unit);
  ASSERT_TRUE(host_->wait_for_events(1, 10s));

  // The first event can only come from the fourth answer, so four requests are on record by now.
  auto seen = server_.seen();
  ASSERT_GE(seen.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(seen[i].header("Authorization"), "Bearer tok");
  EXPECT_GE(seen[1].at - seen[0].at, 5 * unit);
  EXPECT_GE(seen[2].at - seen[1].at, 10 * unit);
  EXPECT_GE(seen[3].at - seen[2].at, 20 * unit);
  EXPECT_EQ(event_names()[0], "manifest-update");
  // Memory and file are checked apart, since a refusal could wrongly clear either one.
  EXPECT_EQ(state_->session(), session);
  EXPECT_EQ(load_session(app_.app_data_dir()), session);
}

TEST_F(HeartbeatLoop, a_rejection_of_an_older_token_leaves_a_newer_sign_in_alone) {
  // The new login is stored inside the handler, before the 401 goes out. The loop therefore gets a
  // rejection for old-token while the state already holds new-token, and must compare the two
  // rather than sign out. The handler may use state_ because start sets it before the loop runs.
  server_.on("/api/client/heartbeat", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") == "Bearer old-token") {
      // The user signs in again while this heartbeat is out.
      EXPECT_TRUE(store_login(app_.app_data_dir(), *state_, Session{"new-token", "Bob", "admin"}));
      res.status = 401;
      return;
    }
    res.set_content(R"({"manifest":)" + manifest_json(0, "ok") + "}", "application/json");
  });
  start(Session{"old-token", "Alice", "user"}, 1ms);
  ASSERT_TRUE(host_->wait_for_events(1, 10s));

  // The first event being a manifest shows that no session-expired came before it.
  EXPECT_EQ(event_names()[0], "manifest-update");
  EXPECT_EQ(server_.seen()[1].header("Authorization"), "Bearer new-token");
  Session signed_in{"new-token", "Bob", "admin"};
  EXPECT_EQ(state_->session(), signed_in);
  EXPECT_EQ(load_session(app_.app_data_dir()), signed_in);
}
