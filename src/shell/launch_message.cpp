// The hand-over message between two copies.
#include "shell/launch_message.hpp"

#include <iterator>
#include <utility>
#include <vector>

namespace orvane::shell {

std::string encode_launch(const Launch& launch) {
  std::string message = launch.cwd;
  message += '\0';
  for (const auto& arg : launch.args) {
    message += arg;
    message += '\0';
  }
  return message;
}

Launch decode_launch(std::string_view message) {
  std::vector<std::string> fields;
  while (!message.empty()) {
    auto end = message.find('\0');
    fields.emplace_back(message.substr(0, end));
    message.remove_prefix(end == std::string_view::npos ? message.size() : end + 1);
  }
  Launch launch;
  if (!fields.empty()) {
    launch.cwd = std::move(fields.front());
    launch.args.assign(std::make_move_iterator(fields.begin() + 1),
                       std::make_move_iterator(fields.end()));
  }
  return launch;
}

}  // namespace orvane::shell
