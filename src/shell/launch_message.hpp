// The message in which a later copy hands its launch to the running one (both systems' single
// instance use it): the named fields, then the working folder, then each argument, each ended by a
// NUL byte. A named field begins with the byte 0x1E, which no working folder begins with:
// "\x1E" name "=" value. An older running copy reads named fields as its working folder and
// arguments, both of which it ignores; a name not known here is skipped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/single_instance.hpp"

namespace orvane::shell {

std::string encode_launch(const Launch& launch);
// A last field without its NUL counts; an empty message is an empty launch.
Launch decode_launch(std::string_view message);

// The fields of a NUL-separated list (the message, or a process's command line).
std::vector<std::string> nul_separated_fields(std::string_view text);

}  // namespace orvane::shell
