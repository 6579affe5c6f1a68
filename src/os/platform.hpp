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

// A variable of the process's environment, in UTF-8: none when it is unset or its value is not
// valid Unicode. Windows reads it as UTF-16, whatever the ANSI code page.
std::optional<std::string> environment_variable(const char* name);

// First thing in main. Windows: DLLs come only from the system folder or by a full path, never
// from the current folder or PATH, where a planted copy would run as this user.
void harden_process();

}  // namespace orvane::os
