// What the tests need of the system they run on: temporary folders, names no other test uses at
// the same time, environment variables for a scope, the process's thread count, and how the
// system words its errors.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace orvane::testing {

// prefix, a dot and random letters and digits.
std::string unique_name(std::string_view prefix);

// A new folder under the system's temporary folder, removed with everything in it at the end of
// the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable, or removes it when value is none, until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Sets an environment variable, or removes it when value is none (what ScopedEnv does).
void set_env(const char* name, const std::optional<std::string>& value);

// The threads this process has now, apart from GLib's own helpers on Linux.
std::size_t thread_count();

// Whether text is the system's error text that Linux words as linux_text ("Not a directory (os
// error 20)"): exactly that on Linux; elsewhere, where the code and wording differ, a description
// followed by " (os error N)".
::testing::AssertionResult is_system_error_text(const std::string& text,
                                                std::string_view linux_text);

// A file the build made, by the path the build machine knows it by: under Wine, the Windows path
// that reaches it.
std::filesystem::path built_file(const char* path);

// A path as UTF-8, whatever the system's own path encoding.
std::string utf8(const std::filesystem::path& path);

}  // namespace orvane::testing
