// Errors of the operating system, as values made at the system call.
#pragma once

#include <string>
#include <system_error>

namespace orvane::os {

struct Error {
  const char* call = "";  // the failing system call, for logs and tests
  int code = 0;           // errno on Linux, the Windows error code on Windows
  // Windows: code is a C runtime errno value with no system code that means the same.
  bool c_runtime = false;
};

// The last error of the calling thread, for the named call.
Error last_error(const char* call);

// An error the standard library reported with an error code from the system.
Error from_error_code(const char* call, const std::error_code& code);

// The text users see: the system's description followed by " (os error N)".
std::string to_string(const Error& error);

}  // namespace orvane::os
