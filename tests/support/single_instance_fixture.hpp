// Copies of the single-instance probe (programs/shell_instance_probe.cpp) for the tests: each test
// has an identifier and a folder of its own, which is also the single instance's runtime folder on
// Linux.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/system.hpp"

namespace orvane::testing {

class SingleInstanceTest : public ::testing::Test {
 protected:
  // A copy started in cwd, its identifier the first argument.
  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args,
                                      const std::filesystem::path& cwd) {
    return std::make_unique<ChildProcess>(built_file(SHELL_INSTANCE_PROBE), args, cwd);
  }
  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args) {
    return start(args, dir_.path());
  }
  // What the running copy prints when a copy started in cwd with args hands over.
  static std::string launch_line(const std::filesystem::path& cwd,
                                 const std::vector<std::string>& args) {
    std::string line = "launch " + utf8(cwd);
    for (const auto& arg : args) line += "|" + arg;
    return line;
  }

  // The first copy, once it has started and taken the single instance.
  std::unique_ptr<ChildProcess> start_first() {
    auto first = start({id_});
    EXPECT_EQ(first->line(), "plugin");
    EXPECT_EQ(first->line(), "ready");
    return first;
  }
  // A later copy started with args hands them to first and ends; first then ends too.
  void expect_hand_over(ChildProcess& first, const std::vector<std::string>& args) {
    EXPECT_EQ(start(args)->exit_status(), 0);
    EXPECT_EQ(first.line(), launch_line(dir_.path(), args));
    EXPECT_EQ(first.exit_status(), 0);
  }

  TempDir dir_;
  ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", dir_.path().string()};
  const std::string id_ = unique_name("test.instance");
};

}  // namespace orvane::testing
