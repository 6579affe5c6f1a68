// The system's names, the environment and the process's DLL search on Windows.
#include <windows.h>

#include "os/platform.hpp"
#include "os/wide_windows.hpp"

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

std::string os_version() {
  // GetVersionEx answers what the program's manifest claims to support; ntdll says what runs.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return {};
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto get_version =
      reinterpret_cast<GetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (get_version == nullptr || get_version(&info) != 0) return {};
  std::string version = std::to_string(info.dwMajorVersion) + "." +
                        std::to_string(info.dwMinorVersion) + "." +
                        std::to_string(info.dwBuildNumber);
  using WineVersion = const char*(CDECL*)();
  if (auto wine = reinterpret_cast<WineVersion>(
          reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version"))))
    version += std::string(" (Wine ") + wine() + ")";
  return version;
}

std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name = widen(name);
  std::wstring value;
  for (DWORD size = 256;;) {
    value.resize(size);
    SetLastError(ERROR_SUCCESS);  // an empty value also reads as 0, with no error set
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    if (length < size) {
      value.resize(length);
      break;
    }
    size = length;  // too small: length is the size needed
  }
  if (value.empty()) return std::string();
  // Lone surrogates make the conversion fail rather than turn into U+FFFD.
  const int length = static_cast<int>(value.size());
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(), length, nullptr,
                                       0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(), length, utf8.data(), size,
                      nullptr, nullptr);
  return utf8;
}

void harden_process() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

}  // namespace orvane::os
