// The hand-over message between two copies.
#include "shell/launch_message.hpp"

#include <iterator>
#include <utility>

namespace orvane::shell {

namespace {

constexpr char named_field = '\x1e';
constexpr std::string_view activation_token_name = "activation-token=";

}  // namespace

std::vector<std::string> nul_separated_fields(std::string_view text) {
  std::vector<std::string> fields;
  while (!text.empty()) {
    // Without a NUL, end is npos: substr then takes the rest and the whole view is removed.
    // "a\0\0b" gives "a", "" and "b", while a closing NUL adds no empty field.
    auto end = text.find('\0');
    fields.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return fields;
}

std::string encode_launch(const Launch& launch) {
  std::string message;
  if (!launch.activation_token.empty()) {
    message += named_field;
    message += activation_token_name;
    message += launch.activation_token;
    message += '\0';
  }
  message += launch.cwd;
  message += '\0';
  for (const auto& arg : launch.args) {
    message += arg;
    message += '\0';
  }
  return message;
}

Launch decode_launch(std::string_view message) {
  std::vector<std::string> fields = nul_separated_fields(message);
  Launch launch;
  auto field = fields.begin();
  // Stops at the first field without the 0x1E byte, which is the working folder. An argument that
  // itself begins with 0x1E comes after that folder and so stays an argument.
  for (; field != fields.end() && field->starts_with(named_field); ++field) {
    std::string_view named = std::string_view(*field).substr(1);
    if (named.starts_with(activation_token_name)) {
      launch.activation_token = named.substr(activation_token_name.size());
    }
  }
  if (field != fields.end()) {
    // The increment leaves field at the first argument; with a folder alone the range is empty.
    launch.cwd = std::move(*field++);
    launch.args.assign(std::make_move_iterator(field), std::make_move_iterator(fields.end()));
  }
  return launch;
}

}  // namespace orvane::shell
