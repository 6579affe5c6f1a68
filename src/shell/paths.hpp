// Per-user folders, as the running system names them.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvane::shell {

// The per-user application-data folder of identifier, not created: $XDG_DATA_HOME/<identifier>
// (by default ~/.local/share/<identifier>; an empty or relative XDG_DATA_HOME is ignored) on
// Linux, the roaming application-data folder joined with identifier on Windows. None when no
// such folder can be found.
std::optional<std::filesystem::path> app_data_dir(std::string_view identifier);

// The per-user folder of identifier's support log, not created: $XDG_STATE_HOME/<identifier> (by
// default ~/.local/state/<identifier>; an empty or relative XDG_STATE_HOME is ignored) on Linux,
// %LOCALAPPDATA%\<identifier>\logs on Windows, where nothing roams with the user's profile. None
// when no such folder can be found.
std::optional<std::filesystem::path> log_dir(std::string_view identifier);

// Where the single-instance facility keeps what it needs on disk: $XDG_RUNTIME_DIR, else
// $XDG_CACHE_HOME, else ~/.cache on Linux; an empty path on Windows, which needs none.
std::optional<std::filesystem::path> runtime_dir();

}  // namespace orvane::shell
