// What the running system is called where the platform and the update host need its name, and
// what the program asks of the system before anything else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::os {

// "linux" or "windows".
std::string_view os_name();
// "x86_64", "aarch64", "i686" or "armv7".
std::string_view arch();
// The running system's release and build, for the support log: the kernel's release on Linux
// ("6.1.0-18-amd64"), major.minor.build on Windows ("10.0.19045", with "Wine 8.0" after it under
// Wine); empty when the system does not say.
std::string os_version();

// A variable of the process's environment, in UTF-8: none when it is unset or its value is not
// valid Unicode. Windows reads it as UTF-16, whatever the ANSI code page.
std::optional<std::string> environment_variable(const char* name);

// First thing in main. Windows: DLLs come only from the system folder or by a full path, never
// from the current folder or PATH, where a planted copy would run as this user.
void harden_process();

}  // namespace orvane::os
