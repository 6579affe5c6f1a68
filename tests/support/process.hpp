// A child process for tests: started with arguments in a folder, optionally with an environment of
// its own, its output read line by line.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::testing {

class ChildProcess {
 public:
  enum class Output { standard, with_errors };  // standard output, or both streams in one
  // How the starting program asks for the new window to be shown (Windows; a shortcut's "Run").
  enum class Show { normal, maximized };

  struct Options {
    Output output = Output::standard;
    Show show = Show::normal;
    // Its whole environment, as NAME=value entries; none for a copy of this process's.
    std::optional<std::vector<std::string>> environment;
  };

  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& cwd);
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& cwd, const Options& options);
  ~ChildProcess();  // kills it when it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of output without its line end, or none when nothing came in time or the output
  // ended.
  std::optional<std::string> line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The exit status, or none when the process did not end in time.
  std::optional<int> exit_status(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The output not yet read, up to its end or as far as it came within timeout.
  std::string remaining_output(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Asks it to end: SIGTERM on Linux; on Windows WM_CLOSE to each of its top-level windows, as
  // "End task" does.
  void terminate();
  // Ends it at once, as a crash would.
  void kill();

 private:
  struct System;
  // Up to timeout for more output; false when none came or it ended.
  bool read_more(std::chrono::milliseconds timeout);

  std::unique_ptr<System> system_;
  std::string buffer_;
};

}  // namespace orvane::testing
