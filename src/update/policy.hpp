// The administrator's update policy: whether the built-in updater may install anything.
#pragma once

#include <filesystem>
#include <string>

namespace orvane::update {

// Where the policy is kept; each system reads its own part. The build's places come from its
// settings; tests point them elsewhere.
struct LinuxPolicySource {
  // A JSON object such as {"UpdatesDisabled": true}.
  std::filesystem::path file;
  // The only owner whose file is honoured (root); a file anyone else could write is ignored.
  unsigned owner = 0;
};
struct WindowsPolicySource {
  // The key, read under HKEY_LOCAL_MACHINE and then, when that holds no value, under
  // HKEY_CURRENT_USER, e.g. "SOFTWARE\Policies\<vendor>\<product>" (UTF-8).
  std::string key;
};
struct PolicySource {
  LinuxPolicySource on_linux;
  WindowsPolicySource on_windows;
};

struct UpdatePolicy {
  bool updates_disabled = false;
  // Why a policy that was found was ignored or read as disabling updates when it did not say so
  // plainly (for the support log); empty when it was taken as written or there was none.
  std::string note;
};

// Reads the policy now, so that a change applies without restarting the client. A policy that
// exists but cannot be read or understood disables updates: it is the administrator's, and
// updating against their wish is the worse mistake. On Linux a file that is not a regular file
// owned by the owner and writable by nobody else is ignored: another user could have written it.
UpdatePolicy read_update_policy(const PolicySource& source);

}  // namespace orvane::update
