// The test helpers that differ by system, on Linux.
#include <cstdlib>
#include <filesystem>

#include "support/system.hpp"

namespace orvane::testing {

void set_env(const char* name, const std::optional<std::string>& value) {
  value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
}

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

std::filesystem::path built_file(const char* path) {
  return path;
}

::testing::AssertionResult is_system_error_text(const std::string& text,
                                                std::string_view linux_text) {
  if (text == linux_text) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << '"' << text << "\" is not \"" << linux_text << '"';
}

}  // namespace orvane::testing
