// The builder's order: single instance, plugins, window, setup hook, commands; and the hand-over
// between two real processes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/builder.hpp"
#include "support/headless_host.hpp"

// Checks startup in two ways. Within the test process, a Builder runs against a headless backend
// and records the order in which plugins, window, setup hook and commands take effect. Across
// processes, Probe starts a helper program and reads its output lines, so a test can watch one
// copy hand its launch to another and exit. The fixture gives each of those tests its own runtime
// folder, which the children inherit through the environment, so that the copies find each other
// there.
extern char** environ;

using namespace orvane::shell;
using namespace std::chrono_literals;

namespace {

// Registered by the setup hook and read by the command: an answer of 7 instead of 0 shows that the
// hook came first.
struct Marker {
  int value = 0;
};

TEST(Builder, plugins_then_window_then_setup_then_commands) {
  HeadlessBackend backend;
  std::vector<std::string> steps;
  std::optional<Reply> early_reply;
  std::vector<std::pair<bool, std::string>> answers;

  Builder builder;
  builder
      .plugin([&](const App&) -> std::expected<void, std::string> {
        steps.push_back("plugin 1");
        return {};
      })
      .plugin([&](const App&) -> std::expected<void, std::string> {
        // The dispatcher stands for the window here: it must be missing while plugins run and
        // present in the setup hook.
        steps.push_back(backend.dispatcher() ? "plugin 2 after window" : "plugin 2");
        return {};
      })
      .setup([&](const App& app) {
        steps.push_back(backend.dispatcher() ? "setup after window" : "setup");
        // A call that arrives while the hook runs waits for it.
        backend.dispatcher()->dispatch(
            R"({"name":"read","args":{}})",
            Reply([&](bool ok, std::string json) { answers.emplace_back(ok, json); }));
        // The Marker is registered only on the next line, so a call that ran by now would have
        // answered 0.
        steps.push_back(answers.empty() ? "call waited" : "call ran early");
        app.manage(std::make_shared<Marker>(Marker{7}));
        // Requested from inside the hook so that run() comes to an end; the waiting call must
        // still be answered by the time it returns.
        backend.quit();
        return std::expected<void, std::string>();
      })
      .commands([&](const App& app, Call& call) {
        if (call.name != "read") return false;
        auto marker = app.state<Marker>();
        call.reply.ok(marker ? marker->value : 0);
        return true;
      });
  Context context;
  context.identifier = "test.builder";
  // run() returns an expected, which equals 0 only if it holds a value, so a startup error fails
  // here too.
  EXPECT_EQ(builder.run(context, backend), 0);
  EXPECT_EQ(steps, (std::vector<std::string>{"plugin 1", "plugin 2", "setup after window",
                                             "call waited"}));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], std::make_pair(true, std::string("7")));
}

TEST(Builder, failing_plugin_stops_startup_with_its_text) {
  HeadlessBackend backend;
  bool later_ran = false;
  Builder builder;
  builder.plugin([](const App&) -> std::expected<void, std::string> {
    return std::unexpected("updater settings are invalid");
  });
  builder.plugin([&](const App&) -> std::expected<void, std::string> {
    later_ran = true;
    return {};
  });
  builder.setup([&](const App&) -> std::expected<void, std::string> {
    later_ran = true;
    return {};
  });
  Context context;
  context.identifier = "test.builder";
  auto status = builder.run(context, backend);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "updater settings are invalid");
  EXPECT_FALSE(later_ran);
  // No dispatcher means that startup stopped before the window was made.
  EXPECT_EQ(backend.dispatcher(), nullptr);
}

// A child process whose standard output we read line by line.
class Probe {
 public:
  // Starts the helper in cwd with its standard output going into a pipe whose read end is kept
  // here. The program path is put in front as argv[0], so callers pass only the real arguments.
  Probe(std::vector<std::string> args, const std::filesystem::path& cwd) {
    int out[2];
    // O_CLOEXEC keeps both ends out of probes started later. A write end inherited by another
    // child would hold this pipe open after its own child had ended.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate made by dup2 does not carry the close-on-exec flag, so the child's standard
    // output survives the exec.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    args.insert(args.begin(), SHELL_INSTANCE_PROBE);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay untouched until the spawn is
    // done.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, SHELL_INSTANCE_PROBE, &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("spawn");
    }
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end, read() would never report the end of the output.
    close(out[1]);
    out_ = out[0];
  }
  // Kills and reaps a child that is still there. exit_status() and crash() set pid_ to -1 once
  // they have reaped it, so no signal goes to an id the system may have given to another process.
  ~Probe() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }

  // The next line of output, or none when nothing came in time or the output ended.
  std::optional<std::string> line(std::chrono::milliseconds timeout = 10s) {
    // One deadline covers all rounds, so output arriving in small pieces cannot stretch the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Buffered lines come first, without polling: a single read may bring "plugin\nready\n", and
      // the second line is then served by the next call.
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd entry{out_, POLLIN, 0};
      // poll() gives 0 on a timeout and -1 on an error; both count as no line.
      if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0) return {};
      char chunk[512];
      ssize_t got = read(out_, chunk, sizeof chunk);
      // 0 is the end of the output. Text after the last newline stays in the buffer and is not
      // returned.
      if (got <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // The exit status, or none when the process did not end in time.
  std::optional<int> exit_status(std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // With WNOHANG the call returns 0 while the child is running, so the loop can keep to its
      // deadline.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // A death by signal becomes 128 plus its number, for example 137 for SIGKILL (9), and so
        // cannot pass for the expected 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return {};
  }

  // SIGKILL cannot be caught, so the child gets no chance to clean up its lock or socket. Waiting
  // for it makes sure it is gone before the test goes on.
  void crash() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// Points XDG_RUNTIME_DIR at a folder named after this process and the current test, so that
// parallel runs do not meet, and restores the variable afterwards. Children get the environment
// when they are spawned, so probes have to be created while the fixture exists.
class SingleInstanceTest : public ::testing::Test {
 protected:
  SingleInstanceTest() {
    runtime_dir_ = std::filesystem::temp_directory_path() /
                   ("shell-instance-" + std::to_string(getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(runtime_dir_);
    // An unset variable is remembered as an empty string, which makes the destructor unset it
    // again.
    old_runtime_dir_ = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
  }
  ~SingleInstanceTest() override {
    old_runtime_dir_.empty() ? unsetenv("XDG_RUNTIME_DIR")
                             : setenv("XDG_RUNTIME_DIR", old_runtime_dir_.c_str(), 1);
    std::filesystem::remove_all(runtime_dir_);
  }

  std::filesystem::path runtime_dir_;
  std::string old_runtime_dir_;
};

TEST_F(SingleInstanceTest, second_copy_hands_over_args_and_cwd_and_exits_0) {
  Probe first({"test.instance"}, runtime_dir_);
  EXPECT_EQ(first.line(), "plugin");
  // The second copy may start only once the first is up.
  ASSERT_EQ(first.line(), "ready");

  const auto elsewhere = runtime_dir_ / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  Probe second({"test.instance", "--flag", "two words", ""}, elsewhere);
  EXPECT_EQ(second.exit_status(), 0);
  // The second copy has already ended, so its silent pipe reports the end of output at once and
  // the second is not waited out.
  EXPECT_EQ(second.line(1s), std::nullopt) << "the second copy started its own plugins";

  // Fields are joined with a bar, so the bar at the end stands for the empty last argument; "two
  // words" arrives as one argument.
  EXPECT_EQ(first.line(), "launch " + elsewhere.string() + "|test.instance|--flag|two words|");
  EXPECT_EQ(first.exit_status(), 0);
}

TEST_F(SingleInstanceTest, lock_and_socket_left_by_a_crash_do_not_block_the_next_start) {
  {
    Probe crashed({"test.instance"}, runtime_dir_);
    ASSERT_EQ(crashed.line(), "plugin");
    crashed.crash();
  }
  // Without a leftover socket file the rest would only test an ordinary start.
  ASSERT_TRUE(std::filesystem::exists(runtime_dir_ / "test.instance.sock"));

  Probe next({"test.instance"}, runtime_dir_);
  EXPECT_EQ(next.line(), "plugin");
  EXPECT_EQ(next.line(), "ready");
  // Shows that the new copy has fully taken over: a later one reaches it through the same
  // identifier.
  Probe later({"test.instance", "x"}, runtime_dir_);
  EXPECT_EQ(later.exit_status(), 0);
  EXPECT_EQ(next.line(), "launch " + runtime_dir_.string() + "|test.instance|x");
}

TEST_F(SingleInstanceTest, a_trickling_client_blocks_nothing) {
  Probe first({"test.instance"}, runtime_dir_);
  ASSERT_EQ(first.line(), "plugin");
  ASSERT_EQ(first.line(), "ready");

  // Connects and sends a byte now and then, never finishing its message.
  const auto socket_path = runtime_dir_ / "test.instance.sock";
  std::atomic<bool> stop = false;
  std::jthread trickler([&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    // The first copy may end while this loop is running. MSG_NOSIGNAL then makes send() return an
    // error instead of raising SIGPIPE, which would end the test process.
    while (!stop) {
      ::send(fd, "x", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(200ms);
    }
    ::close(fd);
  });
  // Gives the trickler time to connect, so that the second copy arrives while that connection is
  // open.
  std::this_thread::sleep_for(300ms);

  Probe second({"test.instance", "after"}, runtime_dir_);
  EXPECT_EQ(second.exit_status(), 0);
  EXPECT_EQ(first.line(), "launch " + runtime_dir_.string() + "|test.instance|after");
  EXPECT_EQ(first.exit_status(), 0);  // ends although the trickler is still connected
  // The jthread joins when it is destroyed, and its loop watches only this flag. The checks after
  // its start are therefore EXPECTs, which do not leave the test before this line.
  stop = true;
}

TEST_F(SingleInstanceTest, copies_with_other_identifiers_run_side_by_side) {
  // Both probes share one runtime folder, so only the identifier keeps them apart.
  Probe one({"test.one"}, runtime_dir_);
  Probe two({"test.two"}, runtime_dir_);
  EXPECT_EQ(one.line(), "plugin");
  EXPECT_EQ(two.line(), "plugin");
  EXPECT_EQ(one.line(), "ready");
  EXPECT_EQ(two.line(), "ready");
}

}  // namespace
