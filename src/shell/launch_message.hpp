// The message in which a later copy hands its launch to the running one (both systems' single
// instance use it): the working folder, then each argument, each ended by a NUL byte.
#pragma once

#include <string>
#include <string_view>

#include "shell/single_instance.hpp"

namespace orvane::shell {

std::string encode_launch(const Launch& launch);
// A last field without its NUL counts; an empty message is an empty launch.
Launch decode_launch(std::string_view message);

}  // namespace orvane::shell
