// What the program reads of its environment (verbatim, or nothing when it is not Unicode) and how
// the standard library's errors read.
#include "os/platform.hpp"

#include <optional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "os/error.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace {

using orvane::os::environment_variable;

// Each case puts a value into the real process environment through the native call and reads it
// back with environment_variable, which gives UTF-8 on both systems. The cases share this one
// variable, so each overwrites the last, and it is removed at the end. A second test turns
// standard error codes into text.
constexpr char name[] = "ORVANE_TEST_VARIABLE";

#ifdef _WIN32
using Native = std::wstring;
// A null value removes the variable.
void set_variable(const wchar_t* value) {
  SetEnvironmentVariableW(L"ORVANE_TEST_VARIABLE", value);
}
#else
using Native = std::string;
void set_variable(const char* value) {
  // setenv needs a string, so removal takes a call of its own; "" leaves the variable set but
  // empty.
  if (value == nullptr) {
    unsetenv(name);
  } else {
    // The 1 allows replacing the value left by the previous case.
    setenv(name, value, 1);
  }
}
#endif

TEST(Environment, values_are_verbatim_utf8_and_anything_not_unicode_is_none) {
  struct Case {
    // Unset and empty are different inputs and must read differently: nullopt against "".
    std::optional<Native> value;
    std::optional<std::string> read;
  };
#ifdef _WIN32
  // The long value is 301 UTF-16 units but 303 bytes of UTF-8, so one length cannot stand in for
  // the other.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {L"", ""},
      {L" https://例子.测试/api/ ", " https://例子.测试/api/ "},
      {std::wstring(300, L'x') + L"末", std::string(300, 'x') + "末"},
      {std::wstring(L"http://a/\xD800"), std::nullopt},  // a lone surrogate
  };
#else
  // The byte 0xFF never occurs in UTF-8, and it voids the whole value.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", ""},
      {" https://例子.测试/api/ ", " https://例子.测试/api/ "},
      {"http://a/\xff", std::nullopt},
  };
#endif
  for (const Case& c : cases) {
    set_variable(c.value ? c.value->c_str() : nullptr);
    EXPECT_EQ(environment_variable(name), c.read);
  }
  set_variable(nullptr);
}

TEST(OsError, the_standard_librarys_errors_read_as_the_systems) {
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  const std::string text = orvane::os::to_string(orvane::os::from_error_code("open", denied));
#ifdef _WIN32
  // The system's own text for ERROR_ACCESS_DENIED, not the text of code 13 (ERROR_INVALID_DATA).
  EXPECT_EQ(text, orvane::os::to_string({"open", ERROR_ACCESS_DENIED}));
  const std::error_code odd = std::make_error_code(std::errc::protocol_error);
  EXPECT_EQ(orvane::os::to_string(orvane::os::from_error_code("read", odd)),
            odd.message() + " (os error " + std::to_string(odd.value()) + ")");
#else
  EXPECT_EQ(text, denied.message() + " (os error 13)");
#endif
}

}  // namespace
