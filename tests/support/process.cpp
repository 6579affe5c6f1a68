// Reading a child's output, by lines or to its end, on either system.
#include "support/process.hpp"

#include <utility>

namespace orvane::testing {

// Turns the raw chunks that read_more() appends to buffer_ into lines or into the whole rest. Both
// readers share that buffer, so text left by line() comes out first in remaining_output().
ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& args, const std::filesystem::path& cwd)
    : ChildProcess(program, args, cwd, Options{}) {}

std::optional<std::string> ChildProcess::line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Buffered text is searched before any waiting: "ab\r\ncd" gives "ab" and leaves "cd", which
    // without a line end stays for remaining_output().
    if (auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      if (line.ends_with('\r')) line.pop_back();
      return line;
    }
    // Recomputed each round, so many small chunks cannot stretch the timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !read_more(left)) return {};
  }
}

std::string ChildProcess::remaining_output(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !read_more(left)) break;
  }
  return std::exchange(buffer_, {});
}

}  // namespace orvane::testing
