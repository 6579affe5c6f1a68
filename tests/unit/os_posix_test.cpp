// What the program reads of its environment on Linux (verbatim, nothing when it is not UTF-8), and
// threads with a stack of a chosen size.
#include <pthread.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "os/platform.hpp"
#include "os/thread.hpp"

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

// Larger than the 8 MiB a thread gets by default, so that the size is seen to be applied.
TEST(ThreadWithStack, the_work_runs_on_a_thread_of_its_own_with_the_stack_asked_for) {
  const pthread_t caller = pthread_self();
  bool on_another_thread = false;
  std::size_t stack = 0;
  auto ran = orvane::os::run_with_stack(std::size_t{16} << 20, [&] {
    on_another_thread = pthread_equal(pthread_self(), caller) == 0;
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
  });
  ASSERT_TRUE(ran);
  EXPECT_TRUE(on_another_thread);
  EXPECT_GE(stack, std::size_t{16} << 20);
}

TEST(ThreadWithStack, a_stack_the_system_refuses_is_an_error_and_nothing_runs) {
  bool ran = false;
  auto result = orvane::os::run_with_stack(1, [&] { ran = true; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, EINVAL);
  EXPECT_FALSE(ran);
}

}  // namespace
