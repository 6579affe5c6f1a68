// UTF-8 to and from the UTF-16 of the Windows system calls (Windows builds only).
#pragma once

#include <string>
#include <string_view>

namespace orvane::os {

// Ill-formed input becomes U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

}  // namespace orvane::os
