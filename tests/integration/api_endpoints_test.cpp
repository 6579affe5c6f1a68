// The four endpoints against a loopback platform: what each sends, and what each status and body
// turn into.
#include <gtest/gtest.h>

#include "api.hpp"
#include "support/loopback_server.hpp"
#include "support/run_coroutine.hpp"
#include "support/silent_socket.hpp"

using namespace orvane;
using namespace orvane::testing;

namespace {

const std::string manifest_body =
    R"({"latestVersion":"1.2.0","minVersion":"0.1.0","downloadUrl":"https://d/x.msi",)"
    R"("notes":"","maintenance":true,"announcement":"维护中","heartbeatSec":0})";
const std::string login_body =
    R"({"accessToken":"tok-1","user":{"id":"u1","username":"Alice","role":"user"},"extra":1})";
const std::string html = "<html><body>error</body></html>";
const std::string decode_error = "error decoding response body";

class Endpoints : public ::testing::Test {
 protected:
  Endpoints() : client_(*net::HttpClient::create()) {}

  std::string base() const { return server_.origin() + "/api"; }

  std::string login_text(const std::string& base_url, std::string user = "alice",
                         std::string password = "pw") {
    auto result =
        run(api::Client(client_, base_url).post_login(std::move(user), std::move(password)));
    return result ? "ok:" + result->accessToken + "/" + result->user.username : result.error();
  }
  std::string register_text() {
    auto result = run(api::Client(client_, base()).post_register("bob", "secret"));
    return result ? "ok:" + json::dump(api::to_json(*result)) : result.error();
  }
  std::string manifest_text(const std::string& base_url) {
    auto result = run(api::Client(client_, base_url).get_manifest());
    return result ? "ok:" + result->announcement : result.error();
  }
  std::string heartbeat_text(std::string token = "tok-1") {
    auto outcome =
        run(api::Client(client_, base()).post_heartbeat(std::move(token), "linux", "0.1.0"));
    if (auto* beat = std::get_if<api::HeartbeatResp>(&outcome))
      return "ok:" + beat->manifest.announcement;
    if (std::holds_alternative<api::LoginRejected>(outcome)) return "rejected";
    return "failed:" + std::get<api::Failed>(outcome).text;
  }

  LoopbackServer server_;
  net::HttpClient client_;
};

}  // namespace

TEST_F(Endpoints, login_sends_the_credentials_and_refusals_read_the_same) {
  server_.answer("/api/auth/login", 200, login_body);
  EXPECT_EQ(login_text(base(), " 张三 ", "p\"w\\"), "ok:tok-1/Alice");
  auto seen = server_.seen().back();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/api/auth/login");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_FALSE(seen.has_header("Authorization"));
  EXPECT_EQ(seen.body, R"({"password":"p\"w\\","username":" 张三 "})");

  for (int status : {400, 401, 403, 404, 429, 500}) {
    server_.answer("/api/auth/login", status, R"({"message":"账号已冻结"})");
    EXPECT_EQ(login_text(base()), "用户名或密码错误") << status;
  }
  for (const std::string& body :
       {std::string(R"({"accessToken":"t","user":{"id":"1","username":"A"}})"),
        std::string(R"({"accessToken":"t","user":{"id":1,"username":"A","role":"user"}})"), html}) {
    server_.answer("/api/auth/login", 200, body);
    EXPECT_EQ(login_text(base()), decode_error) << body;
  }
}

TEST_F(Endpoints, register_answers_the_record_or_the_servers_message) {
  server_.answer("/api/auth/register", 201,
                 R"({"ok":true,"status":"active","autoApproved":true,"message":"注册成功"})");
  EXPECT_EQ(register_text(),
            R"(ok:{"ok":true,"status":"active","autoApproved":true,"message":"注册成功"})");
  EXPECT_EQ(server_.seen().back().body, R"({"password":"secret","username":"bob"})");

  server_.answer("/api/auth/register", 409, R"({"message":"用户名已存在"})");
  EXPECT_EQ(register_text(), "用户名已存在");
  server_.answer("/api/auth/register", 500, html, "text/html");
  EXPECT_EQ(register_text(), "请求失败 (500 Internal Server Error)");
  server_.answer("/api/auth/register", 200, R"({"ok":true,"message":"已注册"})");
  EXPECT_EQ(register_text(), decode_error);
}

TEST_F(Endpoints, manifest_is_read_whatever_the_status_and_never_carries_a_token) {
  server_.answer("/api/client/manifest", 503, manifest_body);
  EXPECT_EQ(manifest_text(base()), "ok:维护中");
  auto seen = server_.seen().back();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_FALSE(seen.has_header("Authorization"));
  EXPECT_TRUE(seen.body.empty());

  server_.answer("/api/client/manifest", 404, html, "text/html");
  EXPECT_EQ(manifest_text(base()), decode_error);
  server_.answer("/api/client/manifest", 500, R"({"message":"内部错误"})");
  EXPECT_EQ(manifest_text(base()), decode_error);

  // A trailing slash on the base is kept: the path arrives with a doubled slash.
  server_.answer("/api//client/manifest", 200, manifest_body);
  EXPECT_EQ(manifest_text(base() + "/"), "ok:维护中");
  EXPECT_EQ(server_.seen().back().path, "/api//client/manifest");
}

TEST_F(Endpoints, heartbeat_sends_the_bearer_token_and_sorts_its_answers) {
  server_.answer("/api/client/heartbeat", 200, R"({"manifest":)" + manifest_body + "}");
  EXPECT_EQ(heartbeat_text("tok \"1\""), "ok:维护中");
  auto seen = server_.seen().back();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.header("Authorization"), "Bearer tok \"1\"");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.body, R"({"os":"linux","version":"0.1.0"})");

  server_.answer("/api/client/heartbeat", 401, R"({"message":"expired"})");
  EXPECT_EQ(heartbeat_text(), "rejected");
  server_.answer("/api/client/heartbeat", 403, R"({"message":"no"})");
  EXPECT_EQ(heartbeat_text(), "failed:请求失败 (403 Forbidden)");
  server_.answer("/api/client/heartbeat", 200, R"({"ok":true})");
  EXPECT_EQ(heartbeat_text(), "failed:" + decode_error);

  std::size_t before = server_.seen().size();
  EXPECT_EQ(heartbeat_text("tok\nx-evil: 1"), "failed:builder error");
  EXPECT_EQ(server_.seen().size(), before);
}

TEST_F(Endpoints, unreachable_or_unusable_bases_give_the_transport_texts) {
  std::string dead = "http://127.0.0.1:" + std::to_string(refused_port()) + "/api";
  EXPECT_EQ(login_text(dead), "error sending request for url (" + dead + "/auth/login)");
  EXPECT_EQ(manifest_text(dead), "error sending request for url (" + dead + "/client/manifest)");
  EXPECT_EQ(manifest_text(""), "builder error");
  EXPECT_EQ(login_text("not a url"), "builder error");
}

TEST_F(Endpoints, one_connection_carries_every_call) {
  server_.answer("/api/client/manifest", 200, manifest_body);
  server_.answer("/api/auth/login", 200, login_body);
  server_.answer("/api/client/heartbeat", 200, R"({"manifest":)" + manifest_body + "}");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(manifest_text(base()), "ok:维护中");
    EXPECT_EQ(login_text(base()), "ok:tok-1/Alice");
    EXPECT_EQ(heartbeat_text(), "ok:维护中");
  }
  EXPECT_EQ(server_.connections(), 1u);
}
