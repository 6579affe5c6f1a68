// The hand-over message: what a later copy sends and what the running one reads, across versions.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/launch_message.hpp"

using namespace orvane::shell;
using namespace std::string_literals;

namespace {

// Pins down the bytes in which one copy of the program passes its launch to another: optional
// named fields marked by a leading 0x1e, then the working folder, then the arguments, with a NUL
// after each. The tests decode handwritten messages, send launches through encoding and decoding,
// and split an encoded message plainly to see what a reader without named fields gets.
struct Case {
  const char* what;
  std::string message;
  Launch expected;
};

TEST(LaunchMessage, decodes_every_version_of_the_message) {
  // The s suffix keeps the embedded NULs, at which a plain literal would be cut off. In the first
  // case, "--x\0\0" is the argument --x followed by an empty one.
  const std::vector<Case> cases = {
      {"a copy without named fields", "/home/u\0--x\0\0"s, {{"--x", ""}, "/home/u", ""}},
      {"the activation token", "\x1e" "activation-token=abc\0/home/u\0a\0"s, {{"a"}, "/home/u", "abc"}},
      {"a field of a later version, skipped", "\x1e" "colour=red\0\x1e" "activation-token=t\0/w\0"s,
       {{}, "/w", "t"}},
      {"a last field without its NUL", "/w\0a"s, {{"a"}, "/w", ""}},
      {"nothing", ""s, {}},
  };
  for (const auto& [what, message, expected] : cases) {
    const Launch launch = decode_launch(message);
    EXPECT_EQ(launch.cwd, expected.cwd) << what;
    EXPECT_EQ(launch.args, expected.args) << what;
    EXPECT_EQ(launch.activation_token, expected.activation_token) << what;
  }
}

TEST(LaunchMessage, a_launch_comes_back_as_it_was_sent) {
  // The empty launch must come back without gaining an argument.
  for (const Launch& sent : {Launch{{"two words", "", "ä"}, "/w", "token-1"}, Launch{{}, "", ""}}) {
    const Launch received = decode_launch(encode_launch(sent));
    EXPECT_EQ(received.args, sent.args);
    EXPECT_EQ(received.cwd, sent.cwd);
    EXPECT_EQ(received.activation_token, sent.activation_token);
  }
}

TEST(LaunchMessage, an_older_running_copy_reads_the_token_as_a_field_it_ignores) {
  // Older copies read the first field as the working folder and the rest as arguments.
  const auto fields = nul_separated_fields(encode_launch({{"a"}, "/w", "t"}));
  EXPECT_EQ(fields, (std::vector<std::string>{"\x1e" "activation-token=t", "/w", "a"}));
  // An empty token is left out altogether, so the folder comes first.
  EXPECT_EQ(nul_separated_fields(encode_launch({{"a"}, "/w", ""})),
            (std::vector<std::string>{"/w", "a"}));
}

}  // namespace
