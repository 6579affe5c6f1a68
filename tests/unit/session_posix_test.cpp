// The session store's file handling where Linux has more to it: file modes, FIFOs and devices,
// and file size limits.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/session_store_fixture.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

TEST_F(SessionStore, folder_and_file_are_private_to_the_owner) {
  EXPECT_EQ(load_session(app_.app_data_dir()), std::nullopt);  // the first start makes the folder
  EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_TRUE(save_session(app_.app_data_dir(), {"t", "u", "r"}));
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SessionStore, a_fifo_or_a_device_reads_as_no_session_without_blocking) {
  const NotASessionFile cases[] = {
      {"a FIFO nobody writes to", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }},
      {"a link to an endless device",
       [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
  };
  expect_no_session_from(cases);
}

TEST_F(SessionStore, a_write_failing_midway_leaves_the_previous_file_whole) {
  const Session before{"old", "old", "user"};
  ASSERT_TRUE(save_session(app_.app_data_dir(), before));
  // A file size limit stops the write after a few bytes, even for root.
  struct rlimit saved_limit;
  ::getrlimit(RLIMIT_FSIZE, &saved_limit);
  auto saved_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = saved_limit;
  tiny.rlim_cur = 8;
  ::setrlimit(RLIMIT_FSIZE, &tiny);
  auto saved = save_session(app_.app_data_dir(), {"a-much-longer-token", "new", "user"});
  ::setrlimit(RLIMIT_FSIZE, &saved_limit);
  ::signal(SIGXFSZ, saved_handler);

  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "File too large (os error 27)");
  EXPECT_EQ(load_session(app_.app_data_dir()), before);
  EXPECT_EQ(entries_in_folder(), 1);
}

}  // namespace
}  // namespace orvane
