// The system's names and the environment on Linux.
#include "os/platform.hpp"

#include <sys/utsname.h>

#include <cstdlib>

#include "os/utf8.hpp"

namespace orvane::os {

// Names are fixed at compile time, the release comes from uname and variables from getenv.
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

std::string os_version() {
  utsname names{};
  if (::uname(&names) != 0) return {};
  return names.release;
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  // Copies the bytes into the optional's own string, so a later setenv cannot change what the
  // caller holds.
  return value;
}

void harden_process() {}

}  // namespace orvane::os
