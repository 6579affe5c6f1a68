// The test helpers that differ by system, on Windows.
#include <windows.h>

#include <tlhelp32.h>

#include <cstdlib>
#include <regex>

#include "support/system.hpp"

namespace orvane::testing {

// An empty value removes the variable.
void set_env(const char* name, const std::optional<std::string>& value) {
  _putenv_s(name, value ? value->c_str() : "");
}

std::size_t thread_count() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  std::size_t count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    count += entry.th32OwnerProcessID == GetCurrentProcessId();
  CloseHandle(snapshot);
  return count;
}

std::filesystem::path built_file(const char* path) {
  using ToDos = wchar_t* (*)(const char*);
  auto to_dos = reinterpret_cast<ToDos>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  wchar_t* dos = to_dos != nullptr ? to_dos(path) : nullptr;
  if (dos == nullptr) return path;
  std::filesystem::path converted(dos);
  HeapFree(GetProcessHeap(), 0, dos);
  return converted;
}

::testing::AssertionResult is_system_error_text(const std::string& text, std::string_view) {
  static const std::regex form(R"([\s\S]*\S \(os error [0-9]+\))");
  if (std::regex_match(text, form)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << '"' << text << "\" is not a system error text";
}

}  // namespace orvane::testing
