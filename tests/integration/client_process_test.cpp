// The real client under a private X server: a termination request while a request to the
// platform is out ends it with status 0, every thread stopped, and nothing reported by a
// sanitizer the build carries; its support log.
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/loopback_server.hpp"
#include "support/process.hpp"
#include "support/system.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::testing::ChildProcess;
using orvane::testing::LoopbackServer;
using orvane::testing::TempDir;

#if defined(__SANITIZE_ADDRESS__)
constexpr int rounds = 20;
#else
constexpr int rounds = 5;
#endif

class ClientProcess : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the toolkit and the web engine are not built for ThreadSanitizer";
#endif
  }

  // The client's whole environment in a home of its own, speaking to api_base.
  static std::vector<std::string> environment(const TempDir& home, const std::string& api_base) {
    return {
        "HOME=" + home.path().string(),
        "XDG_DATA_HOME=" + (home.path() / "data").string(),
        "XDG_STATE_HOME=" + (home.path() / "state").string(),
        "XDG_RUNTIME_DIR=" + home.path().string(),
        "PLATFORM_API_BASE=" + api_base,
        std::string("LSAN_OPTIONS=suppressions=") + ORVANE_LSAN_SUPPRESSIONS +
            ":print_suppressions=0",
        "PATH=/usr/bin:/bin",
    };
  }

  static void SetUpTestSuite() {
    // It names its display on its standard output once it listens.
    xvfb_ = std::make_unique<ChildProcess>(
        "/usr/bin/Xvfb",
        std::vector<std::string>{"-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                                 "1024x768x24"},
        "/");
    auto number = xvfb_->line();
    ASSERT_TRUE(number && !number->empty()) << "Xvfb did not report its display";
    display_ = ":" + *number;
  }
  static void TearDownTestSuite() {
    // Asked, not killed: it removes its lock file and socket as it ends.
    xvfb_->terminate();
    xvfb_->exit_status();
    xvfb_.reset();
  }

  static inline std::unique_ptr<ChildProcess> xvfb_;
  static inline std::string display_;
};

TEST_F(ClientProcess, a_termination_request_with_a_request_out_ends_it_with_status_0) {
  LoopbackServer platform;
  platform.hold("/api/client/manifest");
  TempDir home;
  std::vector<std::string> env = environment(home, platform.origin() + "/api");
  env.insert(env.end(), {"DISPLAY=" + display_, "NO_AT_BRIDGE=1", "ASAN_OPTIONS=detect_leaks=1"});
  for (int round = 0; round < rounds; ++round) {
    const std::size_t before = platform.seen().size();
    ChildProcess client(ORVANE_CLIENT_BIN, {}, home.path(),
                        {.output = ChildProcess::Output::with_errors, .environment = env});

    // The page asks for the manifest as soon as it runs: that request is now out, unanswered.
    EXPECT_TRUE(platform.wait_for_requests(before + 1, 60s)) << "the client sent nothing";
    client.terminate();
    std::string errors = client.remaining_output(60s);
    std::optional<int> status = client.exit_status(60s);
    platform.release();
    EXPECT_EQ(status, 0) << "round " << round << "\n" << errors;
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    if (HasFailure()) break;
  }
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(ClientProcess, its_log_tells_each_start_a_hand_over_the_end_and_a_failed_start) {
  LoopbackServer platform;
  platform.hold("/api/client/manifest");
  TempDir home;
  const std::string port = std::to_string(platform.port());
  std::vector<std::string> env =
      environment(home, "http://someone:s3cret@127.0.0.1:" + port + "/api");
  const ChildProcess::Options both{.output = ChildProcess::Output::with_errors, .environment = env};

  // No display: the start fails, and says why on standard error and in the log alike.
  std::string said;
  {
    ChildProcess failed(ORVANE_CLIENT_BIN, {}, home.path(), both);
    EXPECT_EQ(failed.exit_status(60s), 101);
    const std::string output = failed.remaining_output(10s);
    const auto at = output.find("应用运行失败：");
    ASSERT_NE(at, std::string::npos) << output;
    said = output.substr(at, output.find('\n', at) - at);
  }

  env.push_back("DISPLAY=" + display_);
  env.push_back("NO_AT_BRIDGE=1");
  const ChildProcess::Options shown{.output = ChildProcess::Output::with_errors,
                                    .environment = env};
  ChildProcess client(ORVANE_CLIENT_BIN, {}, home.path(), shown);
  EXPECT_TRUE(platform.wait_for_requests(1, 60s)) << "the client sent nothing";
  {
    ChildProcess later(ORVANE_CLIENT_BIN, {}, home.path(), shown);
    EXPECT_EQ(later.exit_status(60s), 0) << later.remaining_output(1s);
  }
  client.terminate();
  const std::string errors = client.remaining_output(60s);
  EXPECT_EQ(client.exit_status(60s), 0) << errors;
  platform.release();

  const auto log_file = home.path() / "state" / ORVANE_APP_ID / "orvane.log";
  const std::string log = read_all(log_file);
  auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(" INFO  start     version 0.1.0, package none, linux "), 3u) << log;
  EXPECT_EQ(count(", web view WebKitGTK 2."), 3u) << log;
  EXPECT_EQ(count(", platform 127.0.0.1:" + port + "\n"), 3u) << log;
  EXPECT_EQ(count(" ERROR start     " + said), 1u) << log;
  EXPECT_EQ(count(" INFO  end       exit status 101\n"), 1u) << log;
  EXPECT_EQ(count(" INFO  instance  another copy is running: this launch was handed over to it\n"),
            1u)
      << log;
  EXPECT_EQ(count(" INFO  instance  a later launch was handed over to this copy\n"), 1u) << log;
  EXPECT_EQ(count(" INFO  end       exit status 0\n"), 2u) << log;
  EXPECT_EQ(count("s3cret"), 0u) << log;
}

}  // namespace
