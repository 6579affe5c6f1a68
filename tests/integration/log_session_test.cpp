// A session against the development platform and an update host on loopback, with the support log
// on: the log tells what happened, holds no secret in any byte, and a log that cannot be written
// changes nothing the session does.
#include <atomic>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "app_state.hpp"
#include "commands.hpp"
#include "devplatform/platform.hpp"
#include "devplatform/update_host.hpp"
#include "log/log.hpp"
#include "maintenance.hpp"
#include "support/headless_host.hpp"
#include "support/loopback_server.hpp"
#include "support/run_coroutine.hpp"
#include "support/system.hpp"
#include "support/update_signing.hpp"
#include "update/update.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace update::testing;
using orvane::testing::LoopbackServer;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;

// Distinctive values, so that finding one in the log can only mean the log gave it away.
const std::string account = "carol-account";
const std::string password = "pw-s3cret-carol";
const std::string proxy_password = "proxy-s3cret";

// A file that can't be opened reads as an empty string, not as an error.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Version 0.2.0 is newer than the running 0.1.0, so the log reports an offer, and the 30 is the
// interval that the expected beats show. The stream is a temporary, so the file is complete when
// the statement ends.
void write_manifest(const fs::path& file) {
  std::ofstream(file, std::ios::trunc)
      << R"({"latestVersion":"0.2.0","minVersion":"0.1.0","downloadUrl":"","notes":"",)"
      << R"("maintenance":false,"announcement":"","heartbeatSec":30})";
}

// What the session saw, to compare the runs with the log on and off.
struct Outcomes {
  std::vector<std::string> steps;
  std::string token;
};

class LoggedSession : public ::testing::Test {
 protected:
  // One set of keys serves all tests of the suite. The pair in "other" does not match the public
  // key given to the updater, so a package signed with it must be refused.
  static void SetUpTestSuite() {
    keys_ = new TempDir;
    make_keys(keys_->path());
    make_minisign_keys(keys_->path() / "other");
  }
  static void TearDownTestSuite() { delete keys_; }

  void SetUp() override {
    // platform_ was built with this path before SetUp runs; the file has to exist before the first
    // request.
    write_manifest(dir_ / "manifest.json");
    fs::create_directory(dir_ / "root");
    fs::create_directory(dir_ / "bin");
    // The installed program starts as a copy of /bin/true and the update brings the bytes of
    // /bin/false, so a replacement can be seen by comparing contents.
    fs::copy_file("/bin/true", dir_ / "bin" / "orvane");
    auto host =
        devplatform::start_update_host({.cert_file = (keys_->path() / "server.pem").string(),
                                        .key_file = (keys_->path() / "server.key").string(),
                                        .root = dir_ / "root"});
    ASSERT_TRUE(host) << host.error();
    update_host_ = std::move(*host);
  }
  void TearDown() override {
    // The tests close the log themselves before reading it, so this is usually a second close,
    // which log::close has to accept.
    log::close();
    app_.shutdown();
  }

  // Offers bytes as version 0.2.0 for this machine, signed by the key pair in signer.
  void offer(const std::string& bytes, const fs::path& signer) {
    // The package must be on disk first, because sign works on the file. Call offer again to
    // replace the previous offer; both use the same paths.
    write_file(dir_ / "root" / "new", bytes);
    // The text signed along with the package names version and platform, which ties the signature
    // to this one offer.
    const std::string signature = sign(signer, dir_ / "root" / "new", false,
                                       "orvane-update\tversion:0.2.0\tkey:linux-x86_64");
    // The query in the address is there for the log test, which checks that its value is left out.
    const nlohmann::json manifest = {{"version", "0.2.0"},
                                     {"platforms",
                                      {{"linux-x86_64",
                                        {{"url", "{{origin}}/download/new?t=query-s3cret"},
                                         {"signature", update::encode_base64(signature)}}}}}};
    write_file(dir_ / "root" / "latest.json", manifest.dump());
  }

  // Callers ignore the result: a call that failed shows up later as a wrong step or a missing log
  // line.
  std::string post_dev(const std::string& path, const std::string& body) {
    httplib::Client dev("127.0.0.1", platform_server_.port());
    auto res = dev.Post(path.c_str(), body, "application/json");
    return res ? res->body : "no answer";
  }

  // Runs a single beat directly, without the loop, so the waits are only reported and no time
  // passes. The caller's timing carries the back-off from one beat to the next.
  std::string tick(HeartbeatTiming& timing) {
    testing::run(heartbeat_tick(app_, timing));
    return "beat, next in " + std::to_string(timing.next_wait()) + " s, signed in " +
           (state_->session() ? "yes" : "no");
  }

  template <class T>
  static std::string outcome(const std::expected<T, std::string>& result) {
    // Only success or the error text is kept, so both runs can be compared with one list.
    return result ? "ok" : "error: " + result.error();
  }

  // Registers, signs in (once wrongly), beats through a failure, a maintenance and a 401, and
  // updates twice: refused, then installed.
  Outcomes run_session() {
    Outcomes out;
    // The HTTP client is created while the proxy variables below are set, and the session begins
    // signed out.
    state_ = std::make_shared<AppState>(platform_server_.origin() + "/api",
                                        *net::HttpClient::create(), "0.1.0", std::nullopt);
    app_.manage(state_);
    update::Settings settings;
    settings.endpoints = {update_host_->origin() + "/download/latest.json"};
    settings.pubkey = read_file(keys_->path() / "pubkey.b64");
    settings.current_version = "0.1.0";
    // The update host's certificate comes from the suite's own authority, which the updater has to
    // be told about.
    settings.ca_file = (keys_->path() / "ca.pem").string();
    settings.target_executable = dir_ / "bin" / "orvane";
    // Makes the updater insist on the version and platform text that offer signs.
    settings.require_binding = true;
    app_.manage(std::make_shared<update::Settings>(settings));

    out.steps.push_back(outcome(testing::run(fetch_manifest(state_))));
    out.steps.push_back(outcome(testing::run(register_account(state_, account, password))));
    // Registration leaves the account pending; without this approval the sign-in with the right
    // password would be refused too.
    post_dev("/dev/approve", R"({"username":")" + account + R"("})");
    out.steps.push_back(outcome(testing::run(login(app_, state_, account, "wrong-password"))));
    out.steps.push_back(outcome(testing::run(login(app_, state_, account, password))));
    // Copied now, because the revoke further down ends the session, and the log is later searched
    // for this token.
    out.token = state_->session() ? state_->session()->access_token : "";

    HeartbeatTiming timing;
    out.steps.push_back(tick(timing));
    // Two failed beats in a row give waits of 5 and 10 seconds, and the log must mention only the
    // first. The beat after them returns to 30.
    failing_ = true;
    out.steps.push_back(tick(timing));
    out.steps.push_back(tick(timing));
    failing_ = false;
    out.steps.push_back(tick(timing));
    post_dev("/dev/manifest", R"({"maintenance":true,"announcement":"维护中"})");
    out.steps.push_back(tick(timing));
    // The next beat gets a 401 and signs out, but keeps the interval of 30.
    post_dev("/dev/revoke", R"({"username":")" + account + R"("})");
    out.steps.push_back(tick(timing));

    // The badly signed offer comes first, while the old program is still in place; the same bytes
    // with the right signature follow and must be installed.
    offer(read_file("/bin/false"), keys_->path() / "other");
    out.steps.push_back(outcome(testing::run(update::install_update(app_))));
    offer(read_file("/bin/false"), keys_->path());
    out.steps.push_back(outcome(testing::run(update::install_update(app_))));
    out.steps.push_back(read_file(dir_ / "bin" / "orvane") == read_file("/bin/false")
                            ? "replaced"
                            : "not replaced");
    return out;
  }

  static inline TempDir* keys_ = nullptr;
  TempDir dir_;
  ScopedEnv data_home_{"XDG_DATA_HOME", (dir_ / "data").string()};
  // Named for every request, bypassed for loopback: the log must tell where it came from and
  // never show its password.
  ScopedEnv http_proxy_{"http_proxy", "http://alice:" + proxy_password + "@127.0.0.1:9"};
  ScopedEnv https_proxy_{"https_proxy", "http://alice:" + proxy_password + "@127.0.0.1:9"};
  // Without this, requests to loopback would be sent to the proxy address above.
  ScopedEnv no_proxy_{"no_proxy", "127.0.0.1"};
  // Declared before platform_server_, which mounts it while being built and must be gone before it
  // is destroyed.
  std::unique_ptr<devplatform::Platform> platform_ = std::make_unique<devplatform::Platform>(
      devplatform::PlatformOptions{.manifest_file = dir_ / "manifest.json"});
  // Set by the test and read on the server's threads, hence atomic.
  std::atomic<bool> failing_ = false;
  LoopbackServer platform_server_{[this](httplib::Server& server) {
    // Runs ahead of the platform's routes. While failing_ is set only the heartbeat gets a 502;
    // manifest, account and /dev requests still reach the platform.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (!failing_ || req.path != "/api/client/heartbeat")
        return httplib::Server::HandlerResponse::Unhandled;
      res.status = 502;
      res.set_content("<html>bad gateway</html>", "text/html");
      return httplib::Server::HandlerResponse::Handled;
    });
    platform_->mount(server);
  }};
  std::unique_ptr<devplatform::UpdateHost> update_host_;
  std::shared_ptr<shell::HeadlessHost> host_ = std::make_shared<shell::HeadlessHost>();
  // Comes after both servers, so it is destroyed before them.
  shell::App app_{host_, testing::unique_name("test.log"), 2};
  std::shared_ptr<AppState> state_;
};

// One entry for each push_back in run_session, in the same order: four account steps, six beats,
// two updates and the final file check. A step added there needs its line here.
const std::vector<std::string> expected_steps = {
    "ok",
    "ok",
    "error: 用户名或密码错误",
    "ok",
    "beat, next in 30 s, signed in yes",
    "beat, next in 5 s, signed in yes",
    "beat, next in 10 s, signed in yes",
    "beat, next in 30 s, signed in yes",
    "beat, next in 30 s, signed in yes",
    "beat, next in 30 s, signed in no",
    "error: The signature was created with a different key than the one provided",
    "ok",
    "replaced",
};

TEST_F(LoggedSession, the_log_tells_the_session_and_holds_none_of_its_secrets) {
  // Debug is on because the expected lines include the DEBUG ones for each HTTP request.
  log::open({.folder = dir_ / "log", .debug = true});
  const Outcomes outcomes = run_session();
  log::close();
  EXPECT_EQ(outcomes.steps, expected_steps);
  // An empty token would be found in any text, so the search for secrets below would fail for the
  // wrong reason.
  ASSERT_FALSE(outcomes.token.empty());

  const std::string log = read_all(dir_ / "log" / "orvane.log");
  const std::string pub = read_all(keys_->path() / "minisign.pub");
  // "public key " is 11 characters long, and the 16 after it are the key's id as the log prints
  // it.
  const std::string key_id = pub.substr(pub.find("public key ") + 11, 16);
  const std::vector<std::string> expected = {
      "INFO  net       proxy: environment (for 127.0.0.1:",
      "DEBUG http      GET 127.0.0.1:",
      "/api/client/manifest 200 ",
      "INFO  manifest  update offered: 0.2.0 (running 0.1.0)\n",
      "INFO  account   registered (pending): 注册成功，请等待管理员审核\n",
      "WARN  account   sign-in refused: 用户名或密码错误\n",
      "INFO  account   signed in\n",
      "WARN  heartbeat failing, retrying with back-off: 请求失败 (502 Bad Gateway)\n",
      "INFO  heartbeat recovered\n",
      "INFO  manifest  maintenance on\n",
      "WARN  heartbeat the platform no longer accepts the sign-in (401): signed out\n",
      "INFO  update    checking 127.0.0.1:",
      "INFO  update    offered 0.2.0 as linux-x86_64 from 127.0.0.1:",
      "WARN  update    not installed: The signature was created with a different key",
      "bytes in ",
      "INFO  update    signature by key " + key_id + " verified and bound to the offer:",
      "bound to the offer: orvane-update\\tversion:0.2.0\\tkey:linux-x86_64\n",
      "INFO  update    installing a package of kind executable\n",
      "INFO  update    installed\n",
      "/download/new 200 ",
  };
  // Each piece may stand anywhere in the log, as ports, times and sizes differ between runs; their
  // order is not checked.
  for (const auto& line : expected) EXPECT_NE(log.find(line), std::string::npos) << line;
  // The second search starts one character past the first match, so it finds only a repeat. That
  // the first one exists is checked by the loop above.
  EXPECT_EQ(log.find("failing", log.find("failing") + 1), std::string::npos)
      << "a failure after the first was recorded";

  // "uthorization" lacks its first letter so that it matches the header's name in either case.
  for (const std::string& secret :
       {password, outcomes.token, proxy_password, account, std::string("Bearer"),
        std::string("uthorization"), std::string("query-s3cret"), std::string("accessToken")})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(LoggedSession, a_log_that_cannot_be_written_changes_nothing_the_session_does) {
  // With a plain file named log, the folder log/state can't be created, so the log has nowhere to
  // write.
  std::ofstream(dir_ / "log") << "a file where the log's folder would go";
  log::open({.folder = dir_ / "log" / "state", .debug = true});
  const Outcomes outcomes = run_session();
  log::close();
  // The same list as with the log on, so the updates and sign-ins must come out identical.
  EXPECT_EQ(outcomes.steps, expected_steps);
  // The file in the way must be neither replaced nor written to.
  EXPECT_EQ(read_all(dir_ / "log"), "a file where the log's folder would go");
}

}  // namespace
}  // namespace orvane
