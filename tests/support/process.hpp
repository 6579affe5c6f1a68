// A child process for tests: started with arguments in a folder, its output read line by line.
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

  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& cwd, Output output = Output::standard,
               Show show = Show::normal);
  ~ChildProcess();  // kills it when it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of output without its line end, or none when nothing came in time or the output
  // ended.
  std::optional<std::string> line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The exit status, or none when the process did not end in time.
  std::optional<int> exit_status(std::chrono::milliseconds timeout = std::chrono::seconds(10));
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
