// The update policy on Linux: a JSON file under /etc that only root may write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "json/strict.hpp"
#include "os/file.hpp"
#include "update/policy.hpp"

namespace orvane::update {

namespace {

constexpr std::size_t max_policy_bytes = std::size_t{64} * 1024;

UpdatePolicy disabled(std::string note) {
  return {true, std::move(note)};
}
UpdatePolicy ignored(std::string note) {
  return {false, std::move(note)};
}

}  // namespace

UpdatePolicy read_update_policy(const PolicySource& source) {
  const auto& path = source.on_linux.file;
  const std::string name = path.string();
  // The checks are made on the opened file, so that it cannot be swapped between them and the
  // read; a link is never followed, as whoever owns the link's folder could point it anywhere.
  os::File file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return {};
    if (error == ELOOP) return ignored(name + " is a symbolic link: ignored");
    return disabled(name + " cannot be opened (" + std::strerror(error) + "): updates disabled");
  }
  struct stat info{};
  if (::fstat(static_cast<int>(file.native()), &info) != 0)
    return disabled(name + " cannot be read (" + std::strerror(errno) + "): updates disabled");
  if (!S_ISREG(info.st_mode)) return ignored(name + " is not a regular file: ignored");
  if (info.st_uid != source.on_linux.owner)
    return ignored(name + " is owned by user " + std::to_string(info.st_uid) + ": ignored");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return ignored(name + " is writable by its group or by others: ignored");

  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(file.native()), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return disabled(name + " cannot be read (" + std::strerror(errno) + "): updates disabled");
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > max_policy_bytes) return disabled(name + " is too large: updates disabled");
  }
  auto value = json::parse_plain(text);
  if (!value || !value->is_object())
    return disabled(name + " is not a JSON object: updates disabled");
  const auto member = value->find("UpdatesDisabled");
  if (member == value->end()) return {};
  if (!member->is_boolean())
    return disabled(name + ": UpdatesDisabled is not true or false: updates disabled");
  return {member->get<bool>(), {}};
}

}  // namespace orvane::update
