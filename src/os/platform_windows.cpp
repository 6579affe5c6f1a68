// The system's names on Windows.
#include "os/platform.hpp"

namespace orvane::os {

std::string_view os_name() {
  return "windows";
}

std::string_view arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#else
  return "i686";
#endif
}

}  // namespace orvane::os
