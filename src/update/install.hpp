// Installing a verified update package on this system.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "update/installer_command.hpp"

namespace orvane::update {

// What the install step needs of its caller; each system reads its own part.
struct LinuxInstall {
  // The executable a package replaces; empty means the running one.
  std::filesystem::path target_executable;
};
struct WindowsInstall {
  // Runs once the installer has started, just before the process ends (the shell's clean-up);
  // never when it could not be started.
  std::function<void()> before_exit;
  // Answers what this user's access token allows; none: the process's own token is asked.
  std::function<TokenFacts()> token;
};
struct InstallOptions {
  LinuxInstall on_linux;
  WindowsInstall on_windows;
  // The client's own package kind: a package of another kind is "invalid updater binary format".
  std::optional<std::string> package_kind;
};

// Linux: a single ELF executable replaces the target atomically (a new file beside it with the
// same mode, flushed, renamed over it) and the answer is true. A Debian package is saved in a new
// private folder and installed with `pkexec /usr/bin/apt-get install -y`: true once that
// succeeded; without pkexec (or with no authentication agent to ask) it is handed to `xdg-open`,
// which cannot say whether it was installed, and the answer is true. Both are waited for without
// holding the caller's thread, and the folder stays only for a package handed over. Anything else
// fails with "invalid updater binary format" (or the archive's own text for a zip). Windows: the
// package is saved in a new temporary folder and its installer started, and the process ends with
// status 0; it returns only on failure. An MSI installs for the whole machine: a user who cannot
// have it elevated is told so, and the client keeps running.
asio::awaitable<std::expected<bool, std::string>> install_package(std::string package,
                                                                  InstallOptions options);

}  // namespace orvane::update
