// The log's file on Windows.
#include <windows.h>

#include "log/file.hpp"
#include "log/log.hpp"

namespace orvane::log {

namespace {

HANDLE handle_of(const os::File& file) {
  return reinterpret_cast<HANDLE>(file.native());
}

}  // namespace

std::expected<os::File, os::Error> open_for_append(const std::filesystem::path& path) {
  // Shared for deleting too, so that another copy of the client can rotate the file meanwhile.
  // A reparse point (a link) is opened as itself, and refused as not a plain file.
  HANDLE handle = CreateFileW(
      path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(os::last_error("CreateFileW"));
  os::File file(reinterpret_cast<std::intptr_t>(handle));
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    return std::unexpected(os::Error{"CreateFileW", ERROR_INVALID_PARAMETER});
  return file;
}

std::expected<std::uint64_t, os::Error> size_of(const os::File& file) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_of(file), &size))
    return std::unexpected(os::last_error("GetFileSizeEx"));
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::expected<void, os::Error> replace_with(const std::filesystem::path& from,
                                            const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
    return std::unexpected(os::last_error("MoveFileExW"));
  return {};
}

}  // namespace orvane::log
