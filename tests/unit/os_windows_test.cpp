// What the program reads of its environment on Windows (UTF-16, verbatim, nothing when it is not
// Unicode) and how the standard library's errors read.
#include <windows.h>

#include <optional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "os/error.hpp"
#include "os/platform.hpp"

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

}  // namespace
