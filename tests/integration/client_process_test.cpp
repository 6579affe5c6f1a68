// The real client under a private X server: a termination request while a request to the
// platform is out ends it with status 0, every thread stopped, and nothing reported by a
// sanitizer the build carries; its support log.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/system.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using orvane::testing::TempDir;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
constexpr int rounds = 20;
#else
constexpr int rounds = 5;
#endif

// Accepts connections and never answers them.
class HoldingServer {
 public:
  HoldingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
      throw std::runtime_error("no loopback port");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      pollfd entry{fd_, POLLIN, 0};
      while (!stop_) {
        if (::poll(&entry, 1, 50) <= 0) continue;
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::lock_guard lock(mutex_);
        held_.push_back(client);
      }
    });
  }
  ~HoldingServer() {
    stop_ = true;
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(fd_);
  }
  int port() const { return port_; }
  std::size_t accepted() {
    std::lock_guard lock(mutex_);
    return held_.size();
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::vector<int> held_;
  std::thread thread_;
};

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0].c_str(), actions, nullptr, argv.data(), envp.data()) != 0)
    return -1;
  return pid;
}

std::optional<int> wait_exit(pid_t pid, std::chrono::seconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

class ClientProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    xvfb_ = spawn({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1024x768x24"},
                  {}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    ASSERT_GT(xvfb_, 0) << "Xvfb could not be started";
    std::string number;
    char c;
    pollfd entry{pipe_fds[0], POLLIN, 0};
    while (::poll(&entry, 1, 10'000) > 0 && ::read(pipe_fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    ::close(pipe_fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not report its display";
    display_ = ":" + number;
  }
  static void TearDownTestSuite() {
    if (xvfb_ > 0) {
      ::kill(xvfb_, SIGTERM);
      ::waitpid(xvfb_, nullptr, 0);
    }
  }

  static inline pid_t xvfb_ = -1;
  static inline std::string display_;
};

TEST_F(ClientProcess, a_termination_request_with_a_request_out_ends_it_with_status_0) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the toolkit and the web engine are not built for ThreadSanitizer";
#endif
  HoldingServer platform;
  TempDir home;
  const std::string log = (home.path() / "stderr.log").string();
  const std::vector<std::string> env = {
      "DISPLAY=" + display_,
      "NO_AT_BRIDGE=1",
      "HOME=" + home.path().string(),
      "XDG_DATA_HOME=" + (home.path() / "data").string(),
      "XDG_RUNTIME_DIR=" + home.path().string(),
      "PLATFORM_API_BASE=http://127.0.0.1:" + std::to_string(platform.port()) + "/api",
      std::string("LSAN_OPTIONS=suppressions=") + ORVANE_LSAN_SUPPRESSIONS +
          ":print_suppressions=0",
      "ASAN_OPTIONS=detect_leaks=1",
      "PATH=/usr/bin:/bin",
  };
  for (int round = 0; round < rounds; ++round) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::size_t before = platform.accepted();
    pid_t client = spawn({ORVANE_CLIENT_BIN}, env, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_GT(client, 0);

    // The page asks for the manifest as soon as it runs: that request is now out, unanswered.
    auto deadline = Clock::now() + 60s;
    while (platform.accepted() == before && Clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    EXPECT_GT(platform.accepted(), before) << "the client sent nothing";
    ::kill(client, SIGTERM);
    auto status = wait_exit(client, 60s);
    if (!status) {
      ::kill(client, SIGKILL);
      ::waitpid(client, nullptr, 0);
    }
    std::ifstream in(log);
    std::string errors{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(status, 0) << "round " << round << "\n" << errors;
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    if (HasFailure()) break;
  }
}

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Starts the program with its standard error in stderr_file.
pid_t start_client(const std::vector<std::string>& env, const std::string& stderr_file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t client = spawn({ORVANE_CLIENT_BIN}, env, &actions);
  posix_spawn_file_actions_destroy(&actions);
  return client;
}

TEST_F(ClientProcess, its_log_tells_each_start_a_hand_over_the_end_and_a_failed_start) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the toolkit and the web engine are not built for ThreadSanitizer";
#endif
  HoldingServer platform;
  TempDir home;
  const std::string port = std::to_string(platform.port());
  std::vector<std::string> env = {
      "HOME=" + home.path().string(),
      "XDG_DATA_HOME=" + (home.path() / "data").string(),
      "XDG_STATE_HOME=" + (home.path() / "state").string(),
      "XDG_RUNTIME_DIR=" + home.path().string(),
      "PLATFORM_API_BASE=http://someone:s3cret@127.0.0.1:" + port + "/api",
      std::string("LSAN_OPTIONS=suppressions=") + ORVANE_LSAN_SUPPRESSIONS +
          ":print_suppressions=0",
      "PATH=/usr/bin:/bin",
  };
  const std::string errors = (home.path() / "stderr.log").string();

  // No display: the start fails, and says why on standard error and in the log alike.
  pid_t client = start_client(env, errors);
  ASSERT_GT(client, 0);
  EXPECT_EQ(wait_exit(client, 60s), 101);
  std::string said = read_all(errors);
  ASSERT_TRUE(said.starts_with("应用运行失败：")) << said;

  env.push_back("DISPLAY=" + display_);
  env.push_back("NO_AT_BRIDGE=1");
  client = start_client(env, errors);
  ASSERT_GT(client, 0);
  auto deadline = Clock::now() + 60s;
  while (platform.accepted() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_GT(platform.accepted(), 0u) << "the client sent nothing";
  pid_t later = start_client(env, (home.path() / "later.log").string());
  ASSERT_GT(later, 0);
  EXPECT_EQ(wait_exit(later, 60s), 0);
  ::kill(client, SIGTERM);
  EXPECT_EQ(wait_exit(client, 60s), 0) << read_all(errors);

  const auto log_file = home.path() / "state" / ORVANE_APP_ID / "orvane.log";
  const std::string log = read_all(log_file.string());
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
