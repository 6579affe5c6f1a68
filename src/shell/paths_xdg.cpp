// Per-user folders from the environment, as the XDG base directory rules name them.
#include "shell/paths.hpp"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace orvane::shell {

namespace {

// The variable's value when it is a non-empty absolute path; relative values are ignored.
std::optional<std::filesystem::path> absolute_env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// $HOME when absolute, else the account's home directory from the user database.
std::optional<std::filesystem::path> home_dir() {
  if (auto home = absolute_env_path("HOME")) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> app_data_dir(std::string_view identifier) {
  if (auto dir = absolute_env_path("XDG_DATA_HOME")) return *dir / identifier;
  if (auto home = home_dir()) return *home / ".local" / "share" / identifier;
  return std::nullopt;
}

std::optional<std::filesystem::path> log_dir(std::string_view identifier) {
  if (auto dir = absolute_env_path("XDG_STATE_HOME")) return *dir / identifier;
  if (auto home = home_dir()) return *home / ".local" / "state" / identifier;
  return std::nullopt;
}

std::optional<std::filesystem::path> runtime_dir() {
  if (auto dir = absolute_env_path("XDG_RUNTIME_DIR")) return dir;
  if (auto dir = absolute_env_path("XDG_CACHE_HOME")) return dir;
  if (auto home = home_dir()) return *home / ".cache";
  return std::nullopt;
}

}  // namespace orvane::shell
