// Per-user folders from the environment, as the XDG base directory rules name them.
#pragma once

#include <filesystem>
#include <optional>

namespace orvane::shell {

// The variable's value when it is a non-empty absolute path; relative values are ignored.
std::optional<std::filesystem::path> absolute_env_path(const char* name);

// $HOME when absolute, else the account's home directory from the user database.
std::optional<std::filesystem::path> home_dir();

// $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> data_home();

// The folder for the single-instance lock and socket: $XDG_RUNTIME_DIR, else $XDG_CACHE_HOME,
// else ~/.cache.
std::optional<std::filesystem::path> runtime_dir();

}  // namespace orvane::shell
