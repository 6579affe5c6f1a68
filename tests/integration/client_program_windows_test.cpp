// The Windows program as it stands without its window: it says why it cannot run and ends with
// 101, leaving nothing that would hold up the next start.
#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/system.hpp"

namespace {

using orvane::testing::ChildProcess;

TEST(ClientProgram, without_a_window_it_says_so_and_ends_with_101_every_time) {
  orvane::testing::TempDir cwd;
  for (int start = 0; start < 2; ++start) {
    ChildProcess client(orvane::testing::built_file(ORVANE_CLIENT_BIN), {}, cwd.path(),
                        ChildProcess::Output::with_errors);
    EXPECT_EQ(client.line(), "应用运行失败：the Windows window is not built yet");
    EXPECT_EQ(client.exit_status(), 101);
  }
}

}  // namespace
