// Update packages: what kind a package is, and zip archives unpacked into a folder.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::update {

enum class PackageKind {
  nsis,     // a Windows executable ("MZ"), taken to be an NSIS setup program
  msi,      // a Windows Installer package (an OLE compound file)
  zip,      // a zip archive holding one of the two
  elf,      // a Linux executable
  deb,      // a Debian package (an ar archive whose first member is debian-binary)
  unknown,  // anything else, including fewer bytes than any signature
};

PackageKind detect_package_kind(std::string_view bytes);

// Whether a client of this package kind may install a package of that kind. A client that knows
// its kind ("msi", "nsis", "deb") takes only its own, or a zip for the Windows kinds (whose
// installer is then held to the same rule); one of no kind, or another, takes what its system can
// install.
bool kind_accepted(const std::optional<std::string>& client_kind, PackageKind kind);

// "invalid updater binary format": a package this client does not install.
std::unexpected<std::string> invalid_format();

// Unpacks every entry into folder, which exists. An entry whose name is absolute or climbs out
// ("../x") is refused before anything is written.
std::expected<void, std::string> unpack_zip(std::string_view archive,
                                            const std::filesystem::path& folder);

// The first regular file directly in folder, in the order the file system lists it, whose
// extension is exactly "exe" or "msi".
std::optional<std::filesystem::path> find_installer(const std::filesystem::path& folder);

}  // namespace orvane::update
