// The per-user data folder on Windows: the roaming application-data folder.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "shell/paths.hpp"

namespace {

TEST(Paths, app_data_dir_is_the_identifier_in_the_roaming_folder) {
  const char* roaming = std::getenv("APPDATA");
  ASSERT_NE(roaming, nullptr);
  auto dir = orvane::shell::app_data_dir("测试.app");
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(dir->parent_path(), std::filesystem::path(roaming));
  EXPECT_EQ(dir->filename().wstring(), L"测试.app");
}

}  // namespace
