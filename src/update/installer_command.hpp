// The command lines that start a Windows installer: the program and its parameters.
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

}  // namespace orvane::update
