// The platform's records, error texts, status texts and addresses, as tables.
#include <gtest/gtest.h>

#include "api.hpp"

using namespace orvane;

namespace {

net::Response response(long status, std::string body) {
  net::Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// What reading a 200 body as the record gives: "ok" or the user's text.
template <class Record>
std::string read_as(const std::string& body,
                    std::expected<Record, std::string> (*decode)(const json::Value&)) {
  auto record = api::read_record(response(200, body), decode);
  return record ? "ok" : api::transport_error_text(record.error());
}

const std::string decode_error = "error decoding response body";

std::string manifest_with(const std::string& heartbeat) {
  return R"({"latestVersion":"1.2.0","minVersion":"0.1.0","downloadUrl":"https://d/x.msi",)"
         R"("notes":"修复","maintenance":false,"announcement":"","heartbeatSec":)" +
         heartbeat + "}";
}

}  // namespace

TEST(Records, manifest_decoding_is_strict_about_members_and_heartbeat_sec) {
  struct Case {
    std::string body;
    std::string expected;
  };
  const std::string valid = manifest_with("30");
  for (const Case& c : std::vector<Case>{
           {valid, "ok"},
           {" \t\r\n" + valid + "\n ", "ok"},
           {manifest_with("0"), "ok"},
           {manifest_with("18446744073709551615"), "ok"},
           {manifest_with("18446744073709551616"), decode_error},
           {manifest_with("-1"), decode_error},
           {manifest_with("30.5"), decode_error},
           {manifest_with("30.0"), decode_error},
           {manifest_with("3e1"), decode_error},
           {manifest_with("\"30\""), decode_error},
           {manifest_with("null"), decode_error},
           {R"({"future":{"x":[1,2]},)" + valid.substr(1), "ok"},
           {R"({"minVersion":"0.1.0","downloadUrl":"","notes":"","maintenance":false,)"
            R"("announcement":"","heartbeatSec":5})",
            decode_error},
           {R"({"latestVersion":"1.2.0",)" + valid.substr(1), decode_error},
           {valid.substr(0, valid.size() - 1) + R"(,"announcement":null})", decode_error},
           {std::string(valid).replace(valid.find(R"("announcement":"")"), 17,
                                       R"("announcement":null)"),
            decode_error},
           {std::string(valid).replace(valid.find("false"), 5, "\"false\""), decode_error},
           {valid + " x", decode_error},
           {valid + valid, decode_error},
           {"[" + valid + "]", decode_error},
           {"", decode_error},
           {"<html>502</html>", decode_error},
       }) {
    EXPECT_EQ(read_as(c.body, api::decode_manifest), c.expected) << c.body;
  }

  auto manifest =
      api::read_record(response(200, manifest_with("18446744073709551615")), api::decode_manifest);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->heartbeatSec, 18446744073709551615ull);
  EXPECT_EQ(manifest->notes, "修复");
}

TEST(Records, account_answers_need_every_member_with_its_type) {
  struct Case {
    std::string body;
    std::string login;
    std::string registration;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"accessToken":"t","user":{"id":"1","username":"Alice","role":"user","x":0}})", "ok",
            decode_error},
           {R"({"accessToken":"t","user":{"id":1,"username":"Alice","role":"user"}})", decode_error,
            decode_error},
           {R"({"accessToken":"t","user":{"id":"1","username":"Alice"}})", decode_error,
            decode_error},
           {R"({"accessToken":"t","user":"Alice"})", decode_error, decode_error},
           {R"({"accessToken":null,"user":{"id":"1","username":"A","role":"r"}})", decode_error,
            decode_error},
           {R"({"ok":true,"status":"pending","autoApproved":false,"message":"待审核"})",
            decode_error, "ok"},
           {R"({"ok":true,"message":"已注册"})", decode_error, decode_error},
           {R"({"ok":true,"status":"active","autoApproved":"true","message":""})", decode_error,
            decode_error},
           {R"({"ok":true,"ok":true,"status":"a","autoApproved":true,"message":""})", decode_error,
            decode_error},
       }) {
    EXPECT_EQ(read_as(c.body, api::decode_login_resp), c.login) << c.body;
    EXPECT_EQ(read_as(c.body, api::decode_register_resp), c.registration) << c.body;
  }
}

TEST(Records, heartbeat_answer_carries_a_complete_manifest) {
  EXPECT_EQ(read_as(R"({"manifest":)" + manifest_with("6") + "}", api::decode_heartbeat_resp),
            "ok");
  EXPECT_EQ(read_as(R"({"ok":true})", api::decode_heartbeat_resp), decode_error);
  EXPECT_EQ(read_as(R"({"manifest":{"latestVersion":"1"}})", api::decode_heartbeat_resp),
            decode_error);
  EXPECT_EQ(read_as(R"({"manifest":null})", api::decode_heartbeat_resp), decode_error);
}

TEST(Records, a_body_that_broke_off_reads_as_a_body_error) {
  net::Response broken = response(200, manifest_with("5"));
  broken.body_error = net::Error{net::ErrorKind::body, ""};
  auto record = api::read_record(broken, api::decode_manifest);
  ASSERT_FALSE(record);
  EXPECT_EQ(api::transport_error_text(record.error()), "request or response body error");
}

TEST(Records, encoded_for_the_page_with_every_member_in_order) {
  api::Manifest manifest{"1.2.0", "0.1.0", "https://d/x.msi",      "修复\n\"引号\"",
                         true,    "",      18446744073709551615ull};
  EXPECT_EQ(json::dump(api::to_json(manifest)),
            R"({"latestVersion":"1.2.0","minVersion":"0.1.0","downloadUrl":"https://d/x.msi",)"
            R"("notes":"修复\n\"引号\"","maintenance":true,"announcement":"",)"
            R"("heartbeatSec":18446744073709551615})");
  EXPECT_EQ(json::dump(api::to_json(api::UserInfo{"7", "Alice", "user"})),
            R"({"id":"7","username":"Alice","role":"user"})");
  EXPECT_EQ(json::dump(api::to_json(api::RegisterResp{true, "pending", false, "等待审核"})),
            R"({"ok":true,"status":"pending","autoApproved":false,"message":"等待审核"})");
}

TEST(ErrorText, rejected_answers_give_the_servers_message_or_the_status) {
  struct Case {
    long status;
    std::string body;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {409, R"({"message":"用户名已存在"})", "用户名已存在"},
           {409, R"({"message":"名前は既に使われています <&>"})", "名前は既に使われています <&>"},
           {400, R"({"message":["密码太短","其他"]})", "密码太短"},
           {400, R"({"message":""})", ""},
           {400, R"({"message":42})", "请求失败 (400 Bad Request)"},
           {400, R"({"message":[]})", "请求失败 (400 Bad Request)"},
           {400, R"({"message":[1,"x"]})", "请求失败 (400 Bad Request)"},
           {400, R"({"message":null})", "请求失败 (400 Bad Request)"},
           {400, R"({"error":{"message":"nested"}})", "请求失败 (400 Bad Request)"},
           {400, R"(["message"])", "请求失败 (400 Bad Request)"},
           {409, R"({"message":"重复"} trailing)", "请求失败 (409 Conflict)"},
           {409, "{\"message\":\"重复\"}\n", "重复"},
           {409, R"({"message":"first","message":"last"})", "last"},
           {409, R"({"message":"first","detail":{"a":1,"a":2}})", "first"},
           {409, "\xEF\xBB\xBF{\"message\":\"bom\"}", "请求失败 (409 Conflict)"},
           {502, "<html><body>Bad Gateway</body></html>", "请求失败 (502 Bad Gateway)"},
           {500, "", "请求失败 (500 Internal Server Error)"},
           {599, "oops", "请求失败 (599 <unknown status code>)"},
       }) {
    EXPECT_EQ(api::api_error_text(response(c.status, c.body)), c.text) << c.body;
  }

  net::Response broken = response(409, R"({"message":"用户名已存在"})");
  broken.body_error = net::Error{net::ErrorKind::body, ""};
  EXPECT_EQ(api::api_error_text(broken), "请求失败 (409 Conflict)");
}

TEST(StatusText, the_registered_codes_read_with_their_phrases) {
  int known = 0;
  for (long code = 0; code < 1000; ++code)
    known += net::reason_phrase(code) != "<unknown status code>";
  EXPECT_EQ(known, 62);
  for (const auto& [code, text] : std::vector<std::pair<long, std::string>>{
           {103, "103 Early Hints"},
           {203, "203 Non Authoritative Information"},
           {207, "207 Multi-Status"},
           {226, "226 IM Used"},
           {308, "308 Permanent Redirect"},
           {409, "409 Conflict"},
           {413, "413 Payload Too Large"},
           {414, "414 URI Too Long"},
           {416, "416 Range Not Satisfiable"},
           {418, "418 I'm a teapot"},
           {422, "422 Unprocessable Entity"},
           {425, "425 Too Early"},
           {451, "451 Unavailable For Legal Reasons"},
           {511, "511 Network Authentication Required"},
           {306, "306 <unknown status code>"},
           {599, "599 <unknown status code>"},
       }) {
    EXPECT_EQ(net::status_text(code), text);
  }
}

TEST(Address, the_path_is_appended_as_text) {
  EXPECT_EQ(api::api_url("https://p.example/api", "/auth/login"),
            "https://p.example/api/auth/login");
  EXPECT_EQ(api::api_url("https://p.example/api/", "/auth/login"),
            "https://p.example/api//auth/login");
  EXPECT_EQ(api::api_url("", "/client/manifest"), "/client/manifest");
}
