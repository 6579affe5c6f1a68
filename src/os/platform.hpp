// What the running system is called where the platform and the update host need its name.
#pragma once

#include <string_view>

namespace orvane::os {

// "linux" or "windows".
std::string_view os_name();
// "x86_64", "aarch64", "i686" or "armv7".
std::string_view arch();

}  // namespace orvane::os
