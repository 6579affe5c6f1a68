// What the program reads of its environment on Windows (UTF-16, verbatim, nothing when it is not
// Unicode), how the standard library's errors read, and threads with a stack of a chosen size.
#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "os/error.hpp"
#include "os/platform.hpp"
#include "os/thread.hpp"

namespace {

TEST(Environment, values_are_verbatim_utf8_and_anything_not_unicode_is_none) {
  struct Case {
    const wchar_t* value;
    std::optional<std::string> read;
  };
  const std::wstring long_value = std::wstring(300, L'x') + L"末";
  const Case cases[] = {
      {nullptr, std::nullopt},
      {L"", ""},
      {L" https://例子.测试/api/ ", " https://例子.测试/api/ "},
      {long_value.c_str(), std::string(300, 'x') + "末"},
      {L"http://a/\xD800", std::nullopt},  // a lone surrogate
  };
  for (const Case& c : cases) {
    SetEnvironmentVariableW(L"ORVANE_TEST_VARIABLE", c.value);
    EXPECT_EQ(orvane::os::environment_variable("ORVANE_TEST_VARIABLE"), c.read);
  }
  SetEnvironmentVariableW(L"ORVANE_TEST_VARIABLE", nullptr);
}

TEST(OsError, the_standard_librarys_errors_read_as_the_systems) {
  using orvane::os::from_error_code;
  using orvane::os::to_string;
  // The system's own text for ERROR_ACCESS_DENIED, not the text of code 13 (ERROR_INVALID_DATA).
  EXPECT_EQ(to_string(from_error_code("open", std::make_error_code(std::errc::permission_denied))),
            to_string({"open", ERROR_ACCESS_DENIED}));
  // One with no system code of the same meaning keeps the C runtime's text and number.
  const std::error_code odd = std::make_error_code(std::errc::protocol_error);
  EXPECT_EQ(to_string(from_error_code("read", odd)),
            odd.message() + " (os error " + std::to_string(odd.value()) + ")");
  EXPECT_EQ(
      to_string(from_error_code("read", std::error_code(ERROR_DISK_FULL, std::system_category()))),
      to_string({"read", ERROR_DISK_FULL}));
}

// Larger than the 1 MiB a thread gets by default, so that the size is seen to be applied.
TEST(ThreadWithStack, the_work_runs_on_a_thread_of_its_own_with_the_stack_asked_for) {
  DWORD thread = GetCurrentThreadId();
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  auto ran = orvane::os::run_with_stack(std::size_t{16} << 20, [&] {
    thread = GetCurrentThreadId();
    GetCurrentThreadStackLimits(&low, &high);
  });
  ASSERT_TRUE(ran);
  EXPECT_NE(thread, GetCurrentThreadId());
  EXPECT_GE(high - low, std::size_t{16} << 20);
}

}  // namespace
