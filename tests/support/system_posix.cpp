// The test helpers that differ by system, on Linux.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/system.hpp"

namespace orvane::testing {

void set_env(const char* name, const std::optional<std::string>& value) {
  value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
}

std::size_t thread_count() {
  // GLib's own helpers (its worker context, GIO's and GDBus's threads, dconf's), which the first
  // proxy lookup starts and which GLib keeps or retires on its own schedule, are not counted.
  static const std::set<std::string> glib_helpers = {"gmain", "gdbus", "dconf worker", "pool",
                                                     "pool-spawner"};
  std::size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (!glib_helpers.contains(name)) ++count;
  }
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
