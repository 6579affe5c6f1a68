// What the program reads of its environment on Linux: verbatim, nothing when it is not UTF-8.
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "os/platform.hpp"

namespace {

TEST(Environment, values_are_verbatim_and_anything_not_utf8_is_none) {
  struct Case {
    const char* value;
    std::optional<std::string> read;
  };
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"", ""},
      {" https://例子.测试/api/ ", " https://例子.测试/api/ "},
      {"http://a/\xff", std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      unsetenv("ORVANE_TEST_VARIABLE");
    } else {
      setenv("ORVANE_TEST_VARIABLE", c.value, 1);
    }
    EXPECT_EQ(orvane::os::environment_variable("ORVANE_TEST_VARIABLE"), c.read);
  }
  unsetenv("ORVANE_TEST_VARIABLE");
}

}  // namespace
