// The system's names on Linux.
#include "os/platform.hpp"

namespace orvane::os {

std::string_view os_name() {
  return "linux";
}

std::string_view arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#else
  return "armv7";
#endif
}

}  // namespace orvane::os
