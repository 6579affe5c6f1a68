// The update policy on Windows: a DWORD under the Policies keys, the machine's before the user's.
#include <windows.h>

#include "os/error.hpp"
#include "os/wide_windows.hpp"
#include "update/policy.hpp"

namespace orvane::update {

namespace {

constexpr const wchar_t* value_name = L"UpdatesDisabled";

enum class Found { none, off, on, unreadable };

Found read_value(HKEY root, const std::wstring& key, std::string& note, const char* where) {
  DWORD value = 0;
  DWORD size = sizeof value;
  const LSTATUS status =
      RegGetValueW(root, key.c_str(), value_name, RRF_RT_REG_DWORD, nullptr, &value, &size);
  if (status == ERROR_SUCCESS) return value != 0 ? Found::on : Found::off;
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return Found::none;
  if (status == ERROR_UNSUPPORTED_TYPE) {
    note = std::string(where) + " UpdatesDisabled is not a DWORD: updates disabled";
  } else {
    note = std::string(where) + " UpdatesDisabled cannot be read (" +
           os::to_string({.call = "RegGetValueW", .code = static_cast<int>(status)}) +
           "): updates disabled";
  }
  return Found::unreadable;
}

}  // namespace

UpdatePolicy read_update_policy(const PolicySource& source) {
  const std::wstring key = os::widen(source.on_windows.key);
  UpdatePolicy policy;
  Found found = read_value(HKEY_LOCAL_MACHINE, key, policy.note, "HKLM");
  // The user's own value counts only where the machine's says nothing.
  if (found == Found::none) found = read_value(HKEY_CURRENT_USER, key, policy.note, "HKCU");
  policy.updates_disabled = found == Found::on || found == Found::unreadable;
  return policy;
}

}  // namespace orvane::update
