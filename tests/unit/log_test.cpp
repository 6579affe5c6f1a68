// The support log: what a record becomes as a line, the file's bound, and a log that cannot be
// written, which changes nothing for its callers.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "support/system.hpp"

namespace orvane::log {
namespace {

using orvane::testing::TempDir;
using orvane::testing::thread_count;

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos;
       start = end + 1, end = text.find('\n', start))
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "the last line has no ending";
  return lines;
}

// The message as the line carries it, after the time, level and area.
std::string message_of(std::string_view text) {
  return format_line(0, Level::info, "test", text).substr(41);
}

TEST(LogLine, carries_utc_time_to_the_millisecond_the_level_and_the_area_padded) {
  EXPECT_EQ(format_line(0, Level::info, "update", "x"),
            "1970-01-01T00:00:00.000Z INFO  update    x");
  EXPECT_EQ(format_line(1'797'543'000'123, Level::warn, "heartbeat", "x"),
            "2026-12-17T21:30:00.123Z WARN  heartbeat x");
  EXPECT_EQ(format_line(951'782'400'999, Level::error, "start", "x"),
            "2000-02-29T00:00:00.999Z ERROR start     x");
  EXPECT_EQ(format_line(0, Level::debug, "http", "x"),
            "1970-01-01T00:00:00.000Z DEBUG http      x");
}

TEST(LogLine, a_message_stays_one_line_of_valid_utf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"用户名或密码错误", "用户名或密码错误"},
      {"two\nlines\r\n", "two\\nlines\\r\\n"},
      {"tab\there", "tab\\there"},
      {"C:\\Users\\someone", "C:\\Users\\someone"},
      {std::string("nul\0bell\a del\x7f", 14), "nul\\x00bell\\x07 del\\x7f"},
      {"not utf-8 \xff\xfe", "not utf-8 \\xff\\xfe"},
      {"cut \xe4\xb8", "cut \\xe4\\xb8"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"next line \xc2\x85 separator \xe2\x80\xa8",
       "next line \\xc2\\x85 separator \\xe2\\x80\\xa8"},
      {"no-break space \xc2\xa0 kept", "no-break space \xc2\xa0 kept"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(message_of(text), shown) << text;
  EXPECT_EQ(format_line(0, Level::info, "a\nb", "x"),
            "1970-01-01T00:00:00.000Z INFO  a\\nb      x");
}

TEST(LogLine, addresses_lose_their_user_password_query_and_fragment) {
  const std::pair<std::string, std::string> cases[] = {
      {"error sending request for url (https://platform.example/api/client/heartbeat)",
       "error sending request for url (https://platform.example/api/client/heartbeat)"},
      {"via http://user:s3cret@proxy.example:3128 to https://h/x",
       "via http://proxy.example:3128 to https://h/x"},
      {"https://h/download/a.msi?token=s3cret#frag now", "https://h/download/a.msi now"},
      {"(https://h:8443/p?q=s3cret)", "(https://h:8443/p)"},
      {"socks5://u:p@ss)w@h:1080/", "socks5://h:1080/"},
      {"https://u:s3cret@h", "https://h"},
      {"no address: a://", "no address: a://"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(message_of(text), shown) << text;
}

TEST(LogLine, a_long_message_is_cut_between_characters) {
  const std::string chinese = "更新";  // three bytes a character
  std::string long_text;
  while (long_text.size() < 3000) long_text += chinese;
  const std::string shown = message_of(long_text);
  EXPECT_LE(shown.size(), 2048u + 3);
  EXPECT_GE(shown.size(), 2040u);
  EXPECT_TRUE(shown.ends_with("…"));
  EXPECT_EQ(shown.substr(0, shown.size() - 3).size() % 3, 0u);
}

TEST(LogAddress, only_the_host_and_the_path_are_taken_from_an_address) {
  struct Case {
    std::string url;
    std::string host;
    std::string path;
  };
  const Case cases[] = {
      {"https://platform.example/api", "platform.example", "/api"},
      {"http://127.0.0.1:8787/api/client/manifest?x=1", "127.0.0.1:8787", "/api/client/manifest"},
      {"https://user:s3cret@h:8443/download/latest.json#f", "h:8443", "/download/latest.json"},
      {"https://h?q=1", "h", "/"},
      {"https://[::1]:8443", "[::1]:8443", "/"},
      {"not an address", "", "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_of(c.url), c.host) << c.url;
    EXPECT_EQ(path_of(c.url), c.path) << c.url;
  }
}

class LogFile : public ::testing::Test {
 protected:
  ~LogFile() override { close(); }

  std::filesystem::path file() const { return dir_ / "log" / "orvane.log"; }
  std::filesystem::path older() const { return dir_ / "log" / "orvane.log.1"; }

  TempDir dir_;
};

TEST_F(LogFile, records_are_appended_in_order_and_debug_only_when_asked_for) {
  open({.folder = dir_ / "log"});
  EXPECT_FALSE(debug_enabled());
  info("test", "first");
  debug("test", "left out");
  warn("test", "second");
  close();
  info("test", "after close");
  // Counted after a first writer: a sanitizer's runtime may start a thread of its own then.
  const auto threads_closed = thread_count();

  open({.folder = dir_ / "log", .debug = true});
  EXPECT_TRUE(debug_enabled());
  debug("test", "kept");
  close();
  EXPECT_FALSE(debug_enabled());
  EXPECT_EQ(thread_count(), threads_closed) << "the writer thread was not joined";

  auto lines = lines_of(read_all(file()));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with(" INFO  test      first")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" WARN  test      second")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(" DEBUG test      kept")) << lines[2];
}

TEST_F(LogFile, past_its_bound_the_file_is_rotated_once_keeping_one_older_file) {
  // About four files' worth.
  const std::uint64_t bound = 1000;
  open({.folder = dir_ / "log", .max_bytes = bound});
  std::vector<std::string> written;
  for (int i = 0; i < 40; ++i) {
    written.push_back("record " + std::to_string(i) + std::string(50, '.'));
    info("test", written.back());
  }
  close();

  EXPECT_FALSE(std::filesystem::exists(dir_ / "log" / "orvane.log.2"));
  const std::string current = read_all(file());
  const std::string previous = read_all(older());
  EXPECT_LE(current.size(), bound);
  EXPECT_LE(previous.size(), bound);
  EXPECT_GT(previous.size(), bound - 150) << "the older file was rotated before it was full";
  // The two files hold the latest records, the older file first, nothing lost between them.
  auto lines = lines_of(previous + current);
  ASSERT_FALSE(lines.empty());
  const std::size_t first = written.size() - lines.size();
  EXPECT_GT(first, 0u);
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_TRUE(lines[i].ends_with(written[first + i])) << lines[i];
}

TEST_F(LogFile, every_record_from_many_threads_is_written_whole_or_counted_as_dropped) {
  open({.folder = dir_ / "log", .max_queued = 4});
  constexpr int threads = 4, per_thread = 2000;
  {
    std::vector<std::jthread> writers;
    writers.reserve(threads);
    for (int t = 0; t < threads; ++t)
      writers.emplace_back([t] {
        for (int i = 0; i < per_thread; ++i)
          info("test", "thread " + std::to_string(t) + " record " + std::to_string(i));
      });
  }
  close();

  std::size_t kept = 0, dropped = 0;
  for (const auto& line : lines_of(read_all(file()))) {
    if (line.find(" INFO  test      thread ") == 24) {
      ++kept;
    } else {
      ASSERT_NE(line.find(" WARN  log       "), std::string::npos) << line;
      ASSERT_TRUE(line.ends_with(" lines dropped")) << line;
      dropped += std::stoul(line.substr(41));
    }
  }
  EXPECT_EQ(kept + dropped, std::size_t{threads} * per_thread);
}

TEST_F(LogFile, a_folder_that_cannot_be_made_turns_the_log_off_saying_so_once) {
  std::ofstream(dir_ / "a-file") << "in the folder's way";
  ::testing::internal::CaptureStderr();
  std::size_t threads_closed = 0;
  for (int round = 0; round < 2; ++round) {
    open({.folder = dir_ / "a-file" / "log"});
    for (int i = 0; i < 100; ++i) error("test", "nowhere to go");
    close();
    if (round == 0) threads_closed = thread_count();
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(thread_count(), threads_closed);
  EXPECT_EQ(read_all(dir_ / "a-file"), "in the folder's way");
  // Once each time it was opened, never once per record.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
  EXPECT_NE(said.find("the support log is off: "), std::string::npos) << said;
}

}  // namespace
}  // namespace orvane::log
