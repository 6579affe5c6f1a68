// The per-user data and log folders on Linux, from the XDG variables.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "shell/paths.hpp"
#include "support/system.hpp"

using orvane::testing::ScopedEnv;

namespace {

// Checks how the per-user folders follow from the environment: an absolute XDG path is used as
// given, a relative or empty one gives way to a fixed folder below HOME, and the identifier is
// appended. Each case sets its variables through ScopedEnv. A null text becomes nullopt here,
// which stands for an unset variable, as distinct from an empty one.
std::optional<std::string> value(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}

TEST(Paths, app_data_dir_follows_xdg_data_home_then_home) {
  struct Case {
    const char* data_home;
    const char* home;
    std::optional<std::string> want;
  };
  // The XDG specification calls relative paths invalid, so "relative/dir" ends in the same folder
  // as an empty or unset variable.
  const Case cases[] = {
      {"/data", "/home/u", "/data/test.app"},
      {"", "/home/u", "/home/u/.local/share/test.app"},
      {"relative/dir", "/home/u", "/home/u/.local/share/test.app"},
      {nullptr, "/home/u", "/home/u/.local/share/test.app"},
  };
  for (const auto& c : cases) {
    ScopedEnv data_home("XDG_DATA_HOME", value(c.data_home));
    ScopedEnv home("HOME", value(c.home));
    auto dir = orvane::shell::app_data_dir("test.app");
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(dir->string(), *c.want) << (c.data_home ? c.data_home : "(unset)");
  }
}

TEST(Paths, log_dir_follows_xdg_state_home_when_absolute_else_home) {
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv state("XDG_STATE_HOME", "/var/state");
    EXPECT_EQ(orvane::shell::log_dir("app.id"), std::filesystem::path("/var/state/app.id"));
  }
  for (const char* ignored : {"relative/state", ""}) {
    ScopedEnv state("XDG_STATE_HOME", ignored);
    EXPECT_EQ(orvane::shell::log_dir("app.id"),
              std::filesystem::path("/home/someone/.local/state/app.id"));
  }
}

}  // namespace
