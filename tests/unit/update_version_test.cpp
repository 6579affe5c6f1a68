// Semantic versions: what parses, and when an offered version counts as newer.
#include "update/version.hpp"

#include <gtest/gtest.h>

namespace orvane::update {
namespace {

// Versions are parsed and then compared, with the offered one on the left, so 1 means an update is
// newer. This helper reduces the comparison to -1, 0 or 1, and returns 99, which no row expects,
// when either text fails to parse. The other tests fix the parser's error texts and the parts it
// keeps.
int order(const std::string& a, const std::string& b) {
  auto x = parse_version(a);
  auto y = parse_version(b);
  EXPECT_TRUE(x.has_value()) << a;
  EXPECT_TRUE(y.has_value()) << b;
  if (!x || !y) return 99;
  auto c = compare_versions(*x, *y);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

TEST(UpdateVersion, order_of_offered_against_running) {
  struct Case {
    const char* offered;
    const char* running;
    int expected;  // -1 lower, 0 equal, 1 higher
  };
  // `beta.2` is below `beta.11` because 2 is less than 11, though as bytes the order would be
  // reversed. The long numeric identifiers exceed 64 bits, so they cannot be compared as ordinary
  // integers. Semantic versioning ignores build metadata for precedence, but here it breaks ties:
  // `0.1.0+1` is above `0.1.0`, and `+01` is above `+1` because an equal number with more leading
  // zeros ranks higher.
  const Case cases[] = {
      {"0.2.0", "0.1.0", 1},
      {"0.1.0", "0.1.0", 0},
      {"0.0.9", "0.1.0", -1},
      {"1.0.0", "0.99.99", 1},
      {"0.10.0", "0.9.0", 1},
      {"0.2.0-beta.1", "0.1.0", 1},
      {"0.1.0-beta.1", "0.1.0", -1},
      {"0.1.0+2", "0.1.0", 1},
      {"0.1.0+1", "0.1.0", 1},
      {"0.1.0+1", "0.1.0+1", 0},
      {"0.1.0-beta.1+5", "0.1.0", -1},
      // pre-release identifiers: numeric by value, numeric below alphanumeric, bytes, length
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000", -1},
      // build metadata decides only at equal precedence
      {"0.1.0+01", "0.1.0+1", 1},
      {"0.1.0+2", "0.1.0+10", -1},
      {"0.1.0+1", "0.1.0+a", -1},
      {"0.1.0+a", "0.1.0+b", -1},
      {"0.1.0+B", "0.1.0+a", -1},
      {"0.1.0+a", "0.1.0+a.b", -1},
      {"0.1.0+a.1", "0.1.0+a.1", 0},
      {"0.1.1", "0.1.0+zzz", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(order(c.offered, c.running), c.expected) << c.offered << " vs " << c.running;
}

TEST(UpdateVersion, parse_errors_name_the_problem) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Each text stops at its first problem, and the message names the part being read. The last row
  // is 2 to the power of 64, one more than an unsigned 64-bit number can hold.
  const Case cases[] = {
      {"", "empty string, expected a semver version"},
      {"1", "unexpected end of input while parsing minor version number"},
      {"1.2", "unexpected end of input while parsing patch version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.x.3", "unexpected character 'x' while parsing minor version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {" 1.2.3", "unexpected character ' ' while parsing major version number"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3+a_b", "unexpected character '_' in build metadata"},
      {"18446744073709551616.0.0",
       "value of major version number exceeds the largest supported number"},
  };
  for (const auto& c : cases) {
    auto v = parse_version(c.text);
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error(), c.error) << c.text;
  }
}

TEST(UpdateVersion, parts_are_kept) {
  // The major number is the largest that fits, one below the value refused above.
  auto v = parse_version("18446744073709551615.2.3-rc.1+build.007");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->major, 18446744073709551615ULL);
  EXPECT_EQ(v->minor, 2u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
  // Build identifiers keep their leading zeros as text, while a pre-release `01` is an error.
  EXPECT_EQ(v->build, (std::vector<std::string>{"build", "007"}));
}

}  // namespace
}  // namespace orvane::update
