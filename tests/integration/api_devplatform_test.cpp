// The client's endpoints against the development platform: the two must agree, so `make run` and
// the window tests exercise what the unit tables promise.
#include <gtest/gtest.h>

#include <fstream>

#include "api.hpp"
#include "devplatform/platform.hpp"
#include "support/loopback_server.hpp"
#include "support/run_coroutine.hpp"
#include "support/system.hpp"

using namespace orvane;
using namespace orvane::testing;

namespace {

void write_manifest(const std::filesystem::path& file, const std::string& announcement) {
  std::ofstream(file, std::ios::trunc)
      << R"({"latestVersion":"0.2.0","minVersion":"0.1.0","downloadUrl":"","notes":"",)"
      << R"("maintenance":false,"announcement":")" << announcement << R"(","heartbeatSec":30})";
}

std::string heartbeat_kind(const api::HeartbeatOutcome& outcome) {
  if (std::holds_alternative<api::HeartbeatResp>(outcome)) return "manifest";
  if (std::holds_alternative<api::LoginRejected>(outcome)) return "rejected";
  return "failed: " + std::get<api::Failed>(outcome).text;
}

class DevPlatform : public ::testing::Test {
 protected:
  static std::unique_ptr<devplatform::Platform> make_platform(const std::filesystem::path& file) {
    write_manifest(file, "first");
    return std::make_unique<devplatform::Platform>(
        devplatform::PlatformOptions{.manifest_file = file});
  }

  std::string base() const { return server_.origin() + "/api"; }
  std::string post_dev(const std::string& path, const std::string& body) {
    httplib::Client dev("127.0.0.1", server_.port());
    auto res = dev.Post(path.c_str(), body, "application/json");
    return res ? res->body : "no answer";
  }

  // Requests the platform must refuse with this status and a {"message"} body.
  struct Refusal {
    const char* method;
    const char* path;
    std::string host;
    std::string type;  // none when empty
    int status;
  };
  void expect_refused(const std::vector<Refusal>& cases, const std::string& body) {
    httplib::Client client("127.0.0.1", server_.port());
    for (const Refusal& c : cases) {
      SCOPED_TRACE(std::string(c.path) + " Host: " + c.host + ", Content-Type: " + c.type);
      httplib::Headers headers{{"Host", c.host}};
      auto res = std::string(c.method) == "GET" ? client.Get(c.path, headers)
                                                : client.Post(c.path, headers, body, c.type);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, c.status);
      EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
      auto message = nlohmann::json::parse(res->body, nullptr, false);
      EXPECT_TRUE(message.is_object() && message["message"].is_string()) << res->body;
    }
  }

  TempDir dir_;
  std::filesystem::path manifest_file_ = dir_.path() / "manifest.json";
  std::unique_ptr<devplatform::Platform> platform_ = make_platform(manifest_file_);
  LoopbackServer server_{[this](httplib::Server& s) { platform_->mount(s); }};
  net::HttpClient client_ = *net::HttpClient::create();
};

}  // namespace

TEST_F(DevPlatform, the_demo_account_signs_in_beats_and_is_rejected_once_revoked) {
  auto login = run(api::Client(client_, base()).post_login("DEMO", "demo123"));
  ASSERT_TRUE(login) << login.error();
  EXPECT_EQ(login->user.username, "demo");
  EXPECT_EQ(login->user.role, "user");

  auto beat =
      run(api::Client(client_, base()).post_heartbeat(login->accessToken, "linux", "0.1.0"));
  ASSERT_EQ(heartbeat_kind(beat), "manifest");
  EXPECT_EQ(std::get<api::HeartbeatResp>(beat).manifest.announcement, "first");

  EXPECT_EQ(post_dev("/dev/revoke", R"({"username":"demo"})"), R"({"revoked":1})");
  EXPECT_EQ(heartbeat_kind(run(
                api::Client(client_, base()).post_heartbeat(login->accessToken, "linux", "0.1.0"))),
            "rejected");

  auto wrong = run(api::Client(client_, base()).post_login("demo", "nope"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "用户名或密码错误");
}

TEST_F(DevPlatform, registration_waits_for_approval_and_names_are_unique) {
  auto registered = run(api::Client(client_, base()).post_register("新用户", "secret1"));
  ASSERT_TRUE(registered) << registered.error();
  EXPECT_FALSE(registered->autoApproved);
  EXPECT_EQ(registered->status, "pending");
  EXPECT_FALSE(run(api::Client(client_, base()).post_login("新用户", "secret1")));

  post_dev("/dev/approve", R"({"username":"新用户"})");
  EXPECT_TRUE(run(api::Client(client_, base()).post_login("新用户", "secret1")));

  auto again = run(api::Client(client_, base()).post_register("新用户", "secret1"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "用户名已存在");
}

TEST_F(DevPlatform, the_manifest_follows_its_file_and_the_operators_patch) {
  auto manifest = run(api::Client(client_, base()).get_manifest());
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->announcement, "first");

  post_dev("/dev/manifest", R"({"maintenance":true,"announcement":"维护中"})");
  manifest =
      run(api::Client(client_, base()).get_manifest());  // answered with 503, still a manifest
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_TRUE(manifest->maintenance);
  EXPECT_EQ(manifest->announcement, "维护中");

  write_manifest(manifest_file_, "edited");
  std::filesystem::last_write_time(
      manifest_file_, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
  manifest = run(api::Client(client_, base()).get_manifest());
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->announcement, "edited");
  EXPECT_FALSE(manifest->maintenance);
}

TEST_F(DevPlatform, operator_requests_a_web_page_could_send_are_refused_and_change_nothing) {
  auto login = run(api::Client(client_, base()).post_login("demo", "demo123"));
  ASSERT_TRUE(login) << login.error();

  const std::string port = std::to_string(server_.port());
  const std::string here = "127.0.0.1:" + port;
  const std::vector<Refusal> cases = {
      {"POST", "/dev/revoke", here, "application/x-www-form-urlencoded", 415},
      {"POST", "/dev/revoke", here, "text/plain", 415},
      {"POST", "/dev/manifest", here, "text/plain; charset=utf-8", 415},
      {"POST", "/dev/manifest", here, "application/json-seq", 415},
      {"POST", "/dev/manifest", here, "", 415},
      {"POST", "/dev/revoke", "rebound.example:" + port, "application/json", 403},
      {"POST", "/dev/manifest", "127.0.0.1:1", "application/json", 403},
      {"POST", "/dev/manifest", "localhost", "application/json", 403},
      {"GET", "/dev/state", "rebound.example:" + port, "", 403},
  };
  // Would revoke the demo account's token, or change the announcement, if it were served.
  const std::string body = R"({"username":"demo","announcement":"changed"})";
  expect_refused(cases, body);

  auto beat =
      run(api::Client(client_, base()).post_heartbeat(login->accessToken, "linux", "0.1.0"));
  ASSERT_EQ(heartbeat_kind(beat), "manifest");
  EXPECT_EQ(std::get<api::HeartbeatResp>(beat).manifest.announcement, "first");

  // The operator's own tools are served, by either loopback name; a GET needs no Content-Type.
  httplib::Client dev("127.0.0.1", server_.port());
  auto state = dev.Get("/dev/state");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
  auto served = dev.Post("/dev/revoke", {{"Host", "localhost:" + port}}, body,
                         "application/json; charset=utf-8");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->body, R"({"revoked":1})");
}

TEST_F(DevPlatform, api_requests_a_web_page_could_send_are_refused_and_change_nothing) {
  const std::string port = std::to_string(server_.port());
  const std::string here = "127.0.0.1:" + port;
  const std::vector<Refusal> cases = {
      {"POST", "/api/auth/register", "rebound.example:" + port, "application/json", 403},
      {"POST", "/api/auth/login", "rebound.example:" + port, "application/json", 403},
      {"GET", "/api/client/manifest", "rebound.example:" + port, "", 403},
      {"POST", "/api/auth/register", here, "text/plain", 415},
      {"POST", "/api/auth/login", here, "text/plain;charset=UTF-8", 415},
  };
  // Would register an account, if it were served.
  expect_refused(cases, R"({"username":"intruder","password":"secret1"})");
  httplib::Client dev("127.0.0.1", server_.port());
  auto state = dev.Get("/dev/state");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->body.find("intruder"), std::string::npos) << state->body;
}
