// A Windows known folder's path (SHGetKnownFolderPath), for the shell's own folders.
#pragma once

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <filesystem>
#include <optional>

namespace orvane::shell {

// None when the system cannot say.
std::optional<std::filesystem::path> known_folder(const KNOWNFOLDERID& id);

}  // namespace orvane::shell
