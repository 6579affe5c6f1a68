// Strict base64: what decodes, and the decoder's four texts.
#include "update/base64.hpp"

#include <gtest/gtest.h>

namespace orvane::update {
namespace {

// Two tables drive decode_base64 in opposite directions. The first pairs canonical text with its
// bytes and sends those bytes back through encode_base64, so each row has to hold both ways. The
// second pairs refused text with the exact error, fixing which complaint wins when a text breaks
// more than one rule.
TEST(UpdateBase64, decodes_canonical_text) {
  struct Case {
    const char* text;
    std::string bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"/w==", "\xff"},
      {"+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_base64(c.text);
    ASSERT_TRUE(decoded.has_value()) << c.text << ": " << decoded.error();
    EXPECT_EQ(*decoded, c.bytes) << c.text;
    EXPECT_EQ(encode_base64(c.bytes), c.text);
  }
}

// Offsets count from zero and symbols are printed as character codes. `Zh==` fails because one
// byte takes six bits of the first symbol and two of the second, while `h` is 33, binary 100001,
// whose four spare bits are not zero; `g`, 100000, passes.
TEST(UpdateBase64, errors) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"Zm9vYmFyZm9vYmFyZm9v*mFy", "Invalid symbol 42, offset 20."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zm9v YmFy", "Invalid symbol 32, offset 4."},
      {"Zm9vYmFy-_==", "Invalid symbol 45, offset 8."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"====", "Invalid symbol 61, offset 0."},
      {"Zm=v", "Invalid symbol 61, offset 2."},
      {"Zm9vY", "Invalid input length: 5"},
      {"Z", "Invalid input length: 1"},
      {"Zm9vYmFyZ", "Invalid input length: 9"},
      {"Zm9vYmFyZ===", "Invalid symbol 61, offset 9."},
      {"Zg", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm9vYmFyZg", "Invalid padding"},
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vYmFyZm9=", "Invalid last symbol 57, offset 10."},
  };
  for (const auto& c : cases) {
    auto decoded = decode_base64(c.text);
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace orvane::update
