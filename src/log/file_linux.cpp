// The log's file on Linux: a private file opened without following links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "log/file.hpp"
#include "log/log.hpp"

namespace orvane::log {

std::expected<os::File, os::Error> open_for_append(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a reader; it is refused below anyway.
  os::File file(
      ::open(path.c_str(),
             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
  if (!file) return std::unexpected(os::last_error("open"));
  struct stat info;
  if (::fstat(static_cast<int>(file.native()), &info) != 0)
    return std::unexpected(os::last_error("fstat"));
  if (!S_ISREG(info.st_mode)) return std::unexpected(os::Error{"open", EINVAL});
  // A file someone else made readable by others is made private again.
  if ((info.st_mode & 077) != 0 && ::fchmod(static_cast<int>(file.native()), 0600) != 0)
    return std::unexpected(os::last_error("fchmod"));
  return file;
}

std::expected<std::uint64_t, os::Error> size_of(const os::File& file) {
  struct stat info;
  if (::fstat(static_cast<int>(file.native()), &info) != 0)
    return std::unexpected(os::last_error("fstat"));
  return static_cast<std::uint64_t>(info.st_size);
}

std::expected<void, os::Error> replace_with(const std::filesystem::path& from,
                                            const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(os::last_error("rename"));
  return {};
}

}  // namespace orvane::log
