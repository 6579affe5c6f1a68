// Child processes on Linux: posix_spawn with a pipe on its output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "support/process.hpp"

// Starts a child with its output on a pipe, reads that pipe with a time limit, and signals and
// reaps the child. The parent closes its own write end after the spawn, since a read reports the
// end of output only when no write end is open. A pid above zero means the child has not been
// reaped yet; exit_status() and kill() both reset it to -1.
extern char** environ;

namespace orvane::testing {

struct ChildProcess::System {
  pid_t pid = -1;
  int out = -1;
};

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& args, const std::filesystem::path& cwd,
                           const Options& options)
    : system_(std::make_unique<System>()) {
  int out[2];
  // Close-on-exec keeps both ends from leaking into this or later children; the copies dup2 makes
  // do not carry the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (options.output == Output::with_errors)
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // Points into argv_text, which must not change from here on: growing it could move the strings.
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (options.environment) {
    envp.reserve(options.environment->size() + 1);
    for (const auto& entry : *options.environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
  }
  int spawned = posix_spawn(&system_->pid, program.c_str(), &actions, nullptr, argv.data(),
                            options.environment ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  system_->out = out[0];
  if (spawned != 0) throw std::runtime_error("cannot start " + program.string());
}

ChildProcess::~ChildProcess() {
  kill();
  ::close(system_->out);
}

bool ChildProcess::read_more(std::chrono::milliseconds timeout) {
  pollfd entry{system_->out, POLLIN, 0};
  // A closed pipe also wakes poll; read then returns 0, which ends the output.
  if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char chunk[512];
  ssize_t got = ::read(system_->out, chunk, sizeof chunk);
  if (got <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(got));
  return true;
}

std::optional<int> ChildProcess::exit_status(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (system_->pid > 0 && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(system_->pid, &status, WNOHANG) == system_->pid) {
      // Once reaped, the pid may be given to another process, so it is forgotten. A later
      // exit_status() returns none.
      system_->pid = -1;
      // A signal death follows the shell's convention: SIGKILL, 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

void ChildProcess::terminate() {
  if (system_->pid > 0) ::kill(system_->pid, SIGTERM);
}

void ChildProcess::kill() {
  // The guard matters: kill with pid -1 would signal every process this user may signal.
  if (system_->pid <= 0) return;
  ::kill(system_->pid, SIGKILL);
  ::waitpid(system_->pid, nullptr, 0);
  system_->pid = -1;
}

}  // namespace orvane::testing
