// The support log on Linux: where it goes, and a file no one else may read that is never reached
// through a link.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "support/system.hpp"

namespace orvane::log {
namespace {

using orvane::testing::TempDir;

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info{};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class LogFileLinux : public ::testing::Test {
 protected:
  ~LogFileLinux() override { close(); }
  // Writes one record and closes the log; whether it reached the file is for the caller to read.
  void write_one(const std::filesystem::path& folder) {
    open({.folder = folder});
    info("test", "a record");
    close();
  }
  TempDir dir_;
};

TEST_F(LogFileLinux, the_folder_and_the_file_are_the_owners_alone) {
  const auto folder = dir_ / "state" / "app.id";
  write_one(folder);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "orvane.log"), 0600u);

  // A file someone made readable by others is made private when the log opens it.
  ::chmod((folder / "orvane.log").c_str(), 0644);
  write_one(folder);
  EXPECT_EQ(mode_of(folder / "orvane.log"), 0600u);
  EXPECT_NE(read_all(folder / "orvane.log").find("a record\n"), std::string::npos);
}

TEST_F(LogFileLinux, a_link_or_a_pipe_in_the_files_place_is_never_written_through) {
  ::testing::internal::CaptureStderr();
  const auto linked = dir_ / "linked";
  std::filesystem::create_directory(linked);
  std::ofstream(dir_ / "target") << "someone else's";
  std::filesystem::create_symlink(dir_ / "target", linked / "orvane.log");
  write_one(linked);
  EXPECT_EQ(read_all(dir_ / "target"), "someone else's");

  // Opening a FIFO for writing would wait for a reader: it is refused at once.
  const auto piped = dir_ / "piped";
  std::filesystem::create_directory(piped);
  ASSERT_EQ(::mkfifo((piped / "orvane.log").c_str(), 0600), 0);
  write_one(piped);
  EXPECT_TRUE(std::filesystem::is_fifo(piped / "orvane.log"));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("support log is off"), std::string::npos);
}

}  // namespace
}  // namespace orvane::log
