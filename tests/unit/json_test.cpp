// Strict decoding rules shared by every reader of outside input.
#include "json/strict.hpp"

#include <gtest/gtest.h>

namespace orvane::json {
namespace {

TEST(StrictJson, accepts_one_value_with_surrounding_white_space_only) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {R"({"a":1})", true},
      {" \t\r\n{\"a\":1} \t\r\n", true},
      {R"({"a":1}x)", false},
      {R"({"a":1}{"a":1})", false},
      {"\xEF\xBB\xBF{\"a\":1}", false},  // byte-order mark
      {R"({"a":1,"a":2})", false},
      {R"({"outer":{"b":1,"b":1}})", false},
      {R"([{"a":1},{"a":1}])", true},  // same key in sibling objects is fine
      {"\"\xC3\x28\"", false},         // ill-formed UTF-8
      {"\"\xE4\xBD\xA0\"", true},
      {"", false},
      {"// comment\n{}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text).has_value(), c.accepted) << c.text;
}

TEST(StrictJson, integers_must_be_plain_and_unsigned) {
  struct Case {
    std::string number;
    bool accepted;
  };
  const Case cases[] = {{"0", true},
                        {"30", true},
                        {"18446744073709551615", true},
                        {"18446744073709551616", false},
                        {"-1", false},
                        {"30.0", false},
                        {"30.5", false},
                        {"3e1", false},
                        {"\"30\"", false},
                        {"null", false}};
  for (const auto& c : cases) {
    auto value = parse("{\"n\":" + c.number + "}");
    ASSERT_TRUE(value) << c.number;
    EXPECT_EQ(uint_member(*value, "n").has_value(), c.accepted) << c.number;
  }
}

TEST(StrictJson, members_need_their_exact_type) {
  auto value = parse(R"({"s":"x","b":true,"n":null,"o":{}})");
  ASSERT_TRUE(value);
  EXPECT_EQ(string_member(*value, "s").value(), "x");
  EXPECT_FALSE(string_member(*value, "n"));
  EXPECT_FALSE(string_member(*value, "missing"));
  EXPECT_TRUE(bool_member(*value, "b").value());
  EXPECT_FALSE(bool_member(*value, "s"));
  EXPECT_TRUE(object_member(*value, "o"));
  EXPECT_FALSE(object_member(*value, "s"));
}

TEST(StrictJson, dump_is_compact_utf8_with_only_required_escapes) {
  Ordered object;
  object["b"] = "引号\"反斜杠\\\n\x01";
  object["a"] = 1;
  EXPECT_EQ(dump(object), "{\"b\":\"引号\\\"反斜杠\\\\\\n\\u0001\",\"a\":1}");
  Value sorted = {{"username", "u"}, {"password", "p"}};
  EXPECT_EQ(dump(sorted), R"({"password":"p","username":"u"})");
}

}  // namespace
}  // namespace orvane::json
