// Package signatures made by the real minisign tool, in both of its modes.
#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include "support/update_signing.hpp"
#include "update/base64.hpp"

namespace orvane::update {
namespace {

using namespace testing;

// Keys and signatures are made once for the suite: they take the tool a moment each.
class UpdateMinisign : public ::testing::Test {
 protected:
  // Order matters here: both key folders and the package file must exist before sign() reads them.
  // The tests compare against these exact results, so they treat them as read-only.
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    make_keys(*dir_ / "keys");
    make_minisign_keys(*dir_ / "other");
    // The literal is split because E is a hex digit: written in one piece, the escape would run on
    // into \x7FE.
    package_ =
        "\x7F"
        "ELF package bytes\n";
    write_file(*dir_ / "package", package_);
    prehashed_ = sign(*dir_ / "keys", *dir_ / "package");
    legacy_ = sign(*dir_ / "keys", *dir_ / "package", true);
    other_key_ = sign(*dir_ / "other", *dir_ / "package");
    pubkey_ = read_file(*dir_ / "keys" / "pubkey.b64");
  }
  static void TearDownTestSuite() { delete dir_; }

  // Counts from 0. A signature file has four lines: 0 the untrusted comment, 1 the signature's
  // base64, 2 the trusted comment, 3 the base64 of the global signature.
  static std::string line(const std::string& text, int n) {
    std::istringstream in(text);
    std::string l;
    for (int i = 0; i <= n; ++i) std::getline(in, l);
    return l;
  }
  // Rebuilds the text line by line, ending each with a newline even if the last had none. An n
  // past the end replaces nothing.
  static std::string with_line(const std::string& text, int n, const std::string& replacement) {
    std::istringstream in(text);
    std::string l, out;
    for (int i = 0; std::getline(in, l); ++i) out += (i == n ? replacement : l) + "\n";
    return out;
  }
  // Line n's base64 with bytes from `at` replaced: the two-byte algorithm marker at 0, the
  // eight-byte key ID at 2.
  static std::string with_bytes(const std::string& text, int n, std::size_t at,
                                const std::string& bytes) {
    // The line must hold valid base64, since the decoded value is used unchecked. As many bytes
    // are overwritten as are put in, so the length stays right and only the chosen field changes.
    std::string bin = *decode_base64(line(text, n));
    bin.replace(at, bytes.size(), bytes);
    return with_line(text, n, encode_base64(bin));
  }
  // What the minisign tool itself says about a signature file over data.
  static bool minisign_accepts(const std::string& signature, const std::string& data) {
    // The tool is given no signature path: it looks for the data file's name with .minisig added,
    // so the two names must stay paired. Each call overwrites the pair, and the key is always the
    // first one.
    write_file(*dir_ / "check", data);
    write_file(*dir_ / "check.minisig", signature);
    return run("minisign -V -p " + quote(*dir_ / "keys" / "minisign.pub") + " -m " +
               quote(*dir_ / "check"));
  }

  // Static because GoogleTest builds a new fixture object for each test, while these must last for
  // the whole suite.
  static inline ScratchDir* dir_;
  static inline std::string package_, prehashed_, legacy_, other_key_, pubkey_;
};

TEST_F(UpdateMinisign, both_modes_verify_and_agree_with_the_tool) {
  // Guards the cases below: if the tool made both signatures in the same mode, they would pass
  // without covering the other.
  ASSERT_EQ(decode_base64(line(prehashed_, 1))->substr(0, 2), "ED");  // prehashed
  ASSERT_EQ(decode_base64(line(legacy_, 1))->substr(0, 2), "Ed");     // legacy
  struct Case {
    std::string signature;
    std::string data;
    std::string error;  // empty: verifies
  };
  const std::string failed = "The signature verification failed";
  const std::string edited_comment =
      with_line(prehashed_, 2, "trusted comment: timestamp:0\tfile:other");
  const Case cases[] = {
      {prehashed_, package_, ""},
      {legacy_, package_, ""},
      {prehashed_, package_ + "x", failed},
      {legacy_, package_.substr(1), failed},
      {edited_comment, package_, failed},
      {with_line(legacy_, 2, "trusted comment: "), package_, failed},
      {with_line(prehashed_, 3, line(legacy_, 3)), package_, failed},
  };
  for (const auto& c : cases) {
    // verify_package takes the signature file wrapped in base64, while the tool below reads the
    // same text as it is.
    auto result = verify_package(pubkey_, encode_base64(c.signature), c.data);
    EXPECT_EQ(result ? "" : result.error(), c.error) << c.signature;
    EXPECT_EQ(minisign_accepts(c.signature, c.data), c.error.empty()) << c.signature;
  }
}

TEST_F(UpdateMinisign, failures_and_their_texts) {
  const std::string pub_text = read_file(*dir_ / "keys" / "minisign.pub");
  const std::string sig = encode_base64(prehashed_);
  struct Case {
    std::string pubkey;
    std::string signature;
    std::string error;
  };
  const Case cases[] = {
      {pubkey_, encode_base64(other_key_),
       "The signature was created with a different key than the one provided"},
      {encode_base64(read_file(*dir_ / "other" / "minisign.pub")), sig,
       "The signature was created with a different key than the one provided"},
      // the outer base64
      {pubkey_, "not base64", "Invalid symbol 32, offset 3."},
      {"", sig, "Invalid encoding in minisign data"},
      {pubkey_, sig.substr(0, sig.size() - 1), "Invalid padding"},
      {pubkey_, "YWJjA", "Invalid input length: 5"},
      // the texts inside
      {pubkey_, encode_base64(line(prehashed_, 0) + "\n" + line(prehashed_, 1) + "\n"),
       "Invalid encoding in minisign data"},
      {pubkey_, encode_base64(with_line(prehashed_, 0, "comment: x")),
       "Invalid encoding in minisign data"},
      {pubkey_, encode_base64(with_line(prehashed_, 1, line(prehashed_, 1).substr(4))),
       "Invalid encoding in minisign data"},
      {pubkey_, encode_base64(with_line(prehashed_, 2, "timestamp:0")),
       "Invalid encoding in minisign data"},
      {pubkey_, encode_base64(with_line(prehashed_, 3, "AAAA")),
       "Invalid encoding in minisign data"},
      {encode_base64(with_line(pub_text, 1, "RWQ")), sig, "Invalid encoding in minisign data"},
      {pubkey_, encode_base64(with_bytes(prehashed_, 1, 0, "EX")),
       "Unexpected signature algorithm"},
      {encode_base64(with_bytes(pub_text, 1, 0, "ED")), sig, "Unexpected signature algorithm"},
  };
  for (const auto& c : cases) {
    auto result = verify_package(c.pubkey, c.signature, package_);
    // Must stop the test here: error() may not be called on a result that holds a value.
    ASSERT_FALSE(result.has_value()) << c.error;
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST_F(UpdateMinisign, two_keys_verify_signatures_by_either_and_refuse_a_third) {
  make_minisign_keys(*dir_ / "third");
  const std::string other_pub = pubkey_setting(*dir_ / "other");
  const std::string third = sign(*dir_ / "third", *dir_ / "package");
  const std::string different =
      "The signature was created with a different key than the one provided";
  struct Case {
    std::string pubkey;
    std::string signature;
    std::string error;  // empty: verifies
  };
  // Keys are separated by commas, with white space around each ignored; a trailing comma leaves an
  // empty key, which is an error. Joined by a space, the two are decoded as one: a key file with a
  // 16-digit ID has 113 bytes, so 152 symbols, and its closing "=" (symbol 61) is at offset 151.
  // The last case fails although its first key matches.
  const Case cases[] = {
      {pubkey_ + "," + other_pub, prehashed_, ""},
      {pubkey_ + "," + other_pub, other_key_, ""},
      {" " + other_pub + ",\n" + pubkey_ + "\n", legacy_, ""},
      {pubkey_ + "," + other_pub, third, different},
      {pubkey_ + ",", prehashed_, "Invalid encoding in minisign data"},
      // a space is no separator
      {other_pub + " " + pubkey_, prehashed_, "Invalid symbol 61, offset 151."},
      // the key that matches still verifies the bytes, and a broken second key is named
      {pubkey_ + "," + other_pub, with_line(other_key_, 2, "trusted comment: x"),
       "The signature verification failed"},
      {pubkey_ + ",abc", prehashed_, "Invalid padding"},
  };
  for (const auto& c : cases) {
    auto result = verify_package(c.pubkey, encode_base64(c.signature), package_);
    EXPECT_EQ(result ? "" : result.error(), c.error) << c.pubkey;
  }
}

TEST_F(UpdateMinisign, the_signing_key_id_reads_as_minisign_writes_it) {
  // The public key file's comment names its ID.
  auto id_of = [](const fs::path& pub) {
    const std::string text = read_file(pub);
    // 11 is the length of "public key ", so the ID runs from there to the end of the line.
    const auto from = text.find("public key ") + 11;
    return text.substr(from, text.find('\n', from) - from);
  };
  EXPECT_EQ(signature_key_id(encode_base64(prehashed_)), id_of(*dir_ / "keys" / "minisign.pub"));
  EXPECT_EQ(signature_key_id(encode_base64(other_key_)), id_of(*dir_ / "other" / "minisign.pub"));
  // The tool writes no leading zeros; a random key has one in every sixteen.
  auto with_key_id = [](const std::string& text, const std::string& id) {
    // The ID starts at byte 2, after the algorithm marker, and must be given as exactly eight
    // bytes, or the signature after it is overwritten too.
    return encode_base64(with_bytes(text, 1, 2, id));
  };
  // The ID is read as a little-endian number: the last byte, 0B, comes first, giving
  // 0BDBD1BC82ABEF25, and its leading zero is dropped.
  EXPECT_EQ(signature_key_id(with_key_id(prehashed_, "\x25\xEF\xAB\x82\xBC\xD1\xDB\x0B")),
            "BDBD1BC82ABEF25");
  // Dropping zeros must still leave one digit. The string is built by count because a literal
  // would end at its first zero byte.
  EXPECT_EQ(signature_key_id(with_key_id(prehashed_, std::string(8, '\0'))), "0");
  EXPECT_EQ(signature_key_id("not base64"), std::nullopt);
  // This one is good base64 but has no signature line to take an ID from.
  EXPECT_EQ(signature_key_id(encode_base64("untrusted comment: x\n")), std::nullopt);
}

TEST_F(UpdateMinisign, a_key_file_given_as_it_is_is_not_base64) {
  // The comment's length varies with the key ID, so the offset does too.
  auto result = verify_package(read_file(*dir_ / "keys" / "minisign.pub"),
                               encode_base64(prehashed_), package_);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Invalid symbol ")) << result.error();
}

TEST_F(UpdateMinisign, text_that_is_not_utf8_is_named_with_its_base64) {
  // The bytes FF and FE never occur in UTF-8, yet their base64 is well formed, so decoding
  // succeeds and only the text check can refuse it.
  const std::string bad = encode_base64("untrusted comment: \xff\xfe\n");
  auto result = verify_package(pubkey_, bad, package_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "the signature \"" + bad +
                                "\" does not decode to UTF-8 text; it must be the base64 of the "
                                "contents of the signature file made when the package was built");
  // The same text as the key: the message must say which of the two settings is wrong.
  result = verify_package(bad, encode_base64(prehashed_), package_);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("the public key \"" + bad + "\" does not decode"));
}

TEST_F(UpdateMinisign, crlf_line_ends_are_accepted) {
  std::string crlf;
  // The carriage returns must be dropped before verifying: one left on the trusted comment would
  // change the bytes that the global signature covers.
  for (char c : prehashed_) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(verify_package(pubkey_, encode_base64(crlf), package_).has_value());
}

}  // namespace
}  // namespace orvane::update
