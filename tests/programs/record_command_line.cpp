// Stands in for an installer (or msiexec) in the install test: writes the command line it was
// started with, as UTF-8, to the file named by ORVANE_RECORD_FILE, and ends.
#include <windows.h>

#include <cstdio>
#include <string>

#include "os/wide_windows.hpp"

int main() {
  const wchar_t* record = _wgetenv(L"ORVANE_RECORD_FILE");
  if (!record) return 2;
  const std::string line = orvane::os::narrow(GetCommandLineW());
  // Written beside the record and renamed over it, so that a reader never sees half of it.
  const std::wstring partial = std::wstring(record) + L".partial";
  FILE* file = _wfopen(partial.c_str(), L"wb");
  if (!file) return 3;
  const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
  if (std::fclose(file) != 0 || !written) return 3;
  return MoveFileExW(partial.c_str(), record, MOVEFILE_REPLACE_EXISTING) ? 0 : 3;
}
