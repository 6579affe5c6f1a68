// The command lines that start a Windows installer, and whether this user may start a per-machine
// one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::update {

enum class InstallMode { passive, quiet, basic_ui };

struct InstallerCommand {
  std::string program;
  std::string parameters;  // one text, parts joined by single spaces
};

// Quotes one argument so that the Windows command-line rules (CommandLineToArgvW) read it back as
// exactly that one argument; plain arguments stay as they are.
std::string quote_windows_argument(std::string_view argument);

// "<mode args> /UPDATE /ARGS <own args> <installer args>", e.g. "/P /R /UPDATE /ARGS".
InstallerCommand nsis_command(std::string setup_path, const std::vector<std::string>& own_args,
                              InstallMode mode = InstallMode::passive,
                              const std::vector<std::string>& installer_args = {});

// msiexec.exe from the system folder (GetSystemDirectoryW), never found by its bare name:
// "/i <package> <mode arg> /promptrestart <installer args> AUTOLAUNCHAPP=True LAUNCHAPPARGS="…"".
InstallerCommand msi_command(std::string_view package_path,
                             const std::vector<std::string>& own_args,
                             std::string_view system_folder,
                             InstallMode mode = InstallMode::passive,
                             const std::vector<std::string>& installer_args = {});

// What the user's access token says: elevated, the limited half of an administrator's split token,
// or neither (a standard user, or an administrator with User Account Control off).
enum class TokenElevation { full, limited, plain };
struct TokenFacts {
  TokenElevation elevation = TokenElevation::plain;
  bool administrator = false;  // a member of the Administrators group as the token stands
};

// Whether Windows can run a per-machine installer elevated for this user without another
// account's password.
bool can_elevate(const TokenFacts& token);

}  // namespace orvane::update
