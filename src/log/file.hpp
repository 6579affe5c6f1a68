// The log file's system calls, one file per system (file_linux.cpp, file_windows.cpp).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "os/error.hpp"
#include "os/file.hpp"

namespace orvane::log {

// Opens path for appending, creating it private to the owner where the system has such modes. A
// link, a folder, a device or a pipe at path is refused.
std::expected<os::File, os::Error> open_for_append(const std::filesystem::path& path);

// The open file's size now, whoever else appends to it.
std::expected<std::uint64_t, os::Error> size_of(const os::File& file);

// Renames from to to, replacing what is there. from must not be open in this process.
std::expected<void, os::Error> replace_with(const std::filesystem::path& from,
                                            const std::filesystem::path& to);

}  // namespace orvane::log
