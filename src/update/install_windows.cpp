// Windows install: the package is saved in a new temporary folder and handed to its installer.
// winsock2.h before windows.h, which would bring in the older winsock.h that Asio refuses to
// follow; windows.h before shellapi.h.
#include <winsock2.h>

#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <vector>

#include "log/log.hpp"
#include "os/error.hpp"
#include "os/file.hpp"
#include "os/wide_windows.hpp"
#include "update/install.hpp"
#include "update/installer_command.hpp"
#include "update/package.hpp"

namespace orvane::update {

namespace {

std::expected<std::filesystem::path, std::string> make_temp_folder() {
  std::error_code ec;
  const auto base = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(os::to_string(os::from_error_code("GetTempPathW", ec)));
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::uint64_t n = (std::uint64_t{random()} << 32) | random();
    char name[32];
    std::snprintf(name, sizeof name, "orvane-update-%016llx", static_cast<unsigned long long>(n));
    const auto folder = base / name;
    if (std::filesystem::create_directory(folder, ec)) return folder;
    if (ec) return std::unexpected(os::to_string(os::from_error_code("CreateDirectoryW", ec)));
  }
  return std::unexpected(std::string("could not create a temporary folder"));
}

std::expected<void, std::string> write_new_file(const std::filesystem::path& path,
                                                std::string_view bytes) {
  auto file = os::create_file(path);
  if (!file) return std::unexpected(os::to_string(file.error()));
  if (auto written = os::write_all(*file, bytes); !written)
    return std::unexpected(os::to_string(written.error()));
  return {};
}

// The client's own arguments, without the program path.
std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return args;
  for (int i = 1; i < count; ++i) args.push_back(os::narrow(argv[i]));
  LocalFree(argv);
  return args;
}

// The system folder, where msiexec.exe is: from the system, not from the environment.
std::expected<std::string, std::string> system_folder() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH)
    return std::unexpected(os::to_string(os::last_error("GetSystemDirectoryW")));
  return os::narrow(std::wstring_view(folder, length));
}

// ShellExecuteW may hand the start to COM (shell extensions): this thread needs an apartment.
class ComApartment {
 public:
  ComApartment()
      : started_(
            SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
  }
  ~ComApartment() {
    if (started_) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool started_;
};

// The installer to start: the package itself, or the one at the top of a zip, saved in folder.
std::expected<std::filesystem::path, std::string> save_installer(
    std::string_view package, PackageKind kind, const std::filesystem::path& folder) {
  if (kind == PackageKind::zip) {
    if (auto ok = unpack_zip(package, folder); !ok) return std::unexpected(ok.error());
    auto found = find_installer(folder);
    if (!found)
      return std::unexpected(std::string("binary for the current target not found in the archive"));
    return *found;
  }
  auto installer = folder / (kind == PackageKind::nsis ? "setup.exe" : "package.msi");
  if (auto ok = write_new_file(installer, package); !ok) return std::unexpected(ok.error());
  return installer;
}

// Starts the installer without waiting for it.
std::expected<bool, std::string> start_installer(std::string_view package,
                                                 const InstallOptions& options) {
  const PackageKind kind = detect_package_kind(package);
  if ((kind != PackageKind::nsis && kind != PackageKind::msi && kind != PackageKind::zip) ||
      !kind_accepted(options.package_kind, kind))
    return invalid_format();

  auto folder = make_temp_folder();
  if (!folder) return std::unexpected(folder.error());
  // Nothing is left behind when the installer does not start.
  auto fail = [&](std::string error) {
    std::error_code ignored;
    std::filesystem::remove_all(*folder, ignored);
    return std::unexpected(std::move(error));
  };
  auto installer = save_installer(package, kind, *folder);
  if (!installer) return fail(installer.error());
  // A machine-wide MSI install handed a setup program would gain a second, per-user copy.
  const bool is_msi = installer->extension() == ".msi";
  if (!kind_accepted(options.package_kind, is_msi ? PackageKind::msi : PackageKind::nsis))
    return fail(invalid_format().error());

  const std::string path = os::narrow(installer->wstring());
  InstallerCommand command;
  if (is_msi) {
    auto folder = system_folder();
    if (!folder) return fail(folder.error());
    command = msi_command(path, own_arguments(), *folder);
  } else {
    command = nsis_command(path, own_arguments());
  }

  std::optional<os::Error> not_started;
  {
    ComApartment apartment;
    HINSTANCE started = ShellExecuteW(nullptr, L"open", os::widen(command.program).c_str(),
                                      os::widen(command.parameters).c_str(), nullptr, SW_SHOW);
    if (reinterpret_cast<INT_PTR>(started) <= 32) not_started = os::last_error("ShellExecuteW");
  }
  if (not_started) return fail(os::to_string(*not_started));
  log::info("update", std::string("installer started: ") + (is_msi ? "msi" : "nsis"));
  // The installer replaces this executable, so the client leaves at once and does not wait; until
  // the installer has started, the window stays as it was.
  if (options.on_windows.before_exit) options.on_windows.before_exit();
  log::info("end", "exit status 0, for the installer");
  log::close();
  ExitProcess(0);
}

}  // namespace

asio::awaitable<std::expected<bool, std::string>> install_package(std::string package,
                                                                  InstallOptions options) {
  co_return start_installer(package, options);
}

}  // namespace orvane::update
