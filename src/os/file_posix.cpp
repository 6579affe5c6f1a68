// Files on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "os/file.hpp"

namespace orvane::os {

namespace {

int fd_of(const File& file) {
  return static_cast<int>(file.native());
}

// Temporaries are the target's name, a dot and six characters of mkstemp.
constexpr std::string_view temp_suffix = ".XXXXXX";

bool is_temp_name(std::string_view name, std::string_view target) {
  // The length test comes first, so that indexing at target.size() stays within name. For target
  // "key" a name must have 3 + 7 = 10 characters: "key.aB3xY9" passes, "key.pub" does not.
  if (name.size() != target.size() + temp_suffix.size() || !name.starts_with(target) ||
      name[target.size()] != '.')
    return false;
  for (char c : name.substr(target.size() + 1))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

void flush_folder(const std::filesystem::path& folder) {
  // A bare file name has an empty parent path, which stands for the current folder.
  File dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(fd_of(dir));  // best effort: the rename has happened either way
}

}  // namespace

Error last_error(const char* call) {
  // errno is overwritten by later calls, so this has to run straight after the one that failed.
  return Error{call, errno};
}

std::string to_string(const Error& error) {
  return std::generic_category().message(error.code) + " (os error " + std::to_string(error.code) +
         ")";
}

Error from_error_code(const char* call, const std::error_code& code) {
  return Error{call, code.value()};
}

std::expected<File, Error> create_file(const std::filesystem::path& path) {
  // The 0600 applies only when the file is created; an existing one is emptied but keeps its mode.
  File file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0600));
  if (!file) return std::unexpected(last_error("open"));
  return file;
}

File::File(File&& other) noexcept : native_(std::exchange(other.native_, invalid)) {}

File& File::operator=(File&& other) noexcept {
  // The old descriptor moves into other and is closed when other is destroyed. With a temporary,
  // as in "file = File()", that is at the end of the statement.
  std::swap(native_, other.native_);
  return *this;
}

File::~File() {
  if (native_ != invalid) ::close(fd_of(*this));  // no retry on EINTR: the descriptor is gone
}

std::expected<void, Error> write_all(const File& file, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_of(file), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error("write"));
    // A short write only advances the view; the next round sends the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path,
                                                          std::uint64_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  File file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file) return std::unexpected(errno == ENOENT ? ReadFailure::missing : ReadFailure::io);
  struct stat info;
  // The checks look at the open descriptor, not the path, so the file examined is the one read
  // even if the path is replaced meanwhile.
  if (::fstat(fd_of(file), &info) != 0) return std::unexpected(ReadFailure::io);
  if (!S_ISREG(info.st_mode)) return std::unexpected(ReadFailure::not_a_file);
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes)
    return std::unexpected(ReadFailure::too_large);

  // The size may change under us: read at most one byte past the cap to tell.
  std::string content;
  // The spare byte lets the read that finds the end have room: a 10-byte file fills 10 of 11, and
  // the next read returns 0. A read into a full buffer would ask for 0 bytes and look like the
  // end.
  content.resize(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) {
      if (filled > max_bytes) return std::unexpected(ReadFailure::too_large);
      // The new size is always above filled, because filled is at most max_bytes here. With a cap
      // of 100 and a reported size of 0, the buffer goes 1, 66, 101; filling all 101 proves the
      // file too large.
      content.resize(std::min<std::uint64_t>(max_bytes + 1, content.size() * 2 + 64));
    }
    ssize_t n = ::read(fd_of(file), content.data() + filled, content.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(ReadFailure::io);
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > max_bytes) return std::unexpected(ReadFailure::too_large);
  content.resize(filled);
  return content;
}

std::expected<void, Error> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                        Permissions permissions) {
  mode_t mode = 0600;
  if (permissions == Permissions::same_as_target) {
    struct stat target;
    // Read before the temporary exists, so a missing target fails with nothing to clean up.
    if (::stat(path.c_str(), &target) != 0) return std::unexpected(last_error("stat"));
    mode = target.st_mode & 07777;
  }

  // Beside the target, so the rename stays on one file system and is atomic.
  std::string temp = path.string() + std::string(temp_suffix);
  // mkstemp writes the chosen characters into temp itself, so from here on temp is the real name
  // that unlink and rename need.
  File file(::mkstemp(temp.data()));  // mode 0600
  if (!file) return std::unexpected(last_error("mkstemp"));
  // The error arrives already built, since closing and unlinking may change errno. After release()
  // the File is empty, so resetting it cannot close the descriptor twice.
  auto fail = [&](Error error) {
    file = File();
    ::unlink(temp.c_str());
    return std::unexpected(error);
  };
  if (mode != 0600 && ::fchmod(fd_of(file), mode) != 0) return fail(last_error("fchmod"));
  if (auto written = write_all(file, bytes); !written) return fail(written.error());
  // The data must reach the disk before the rename does; otherwise a crash could leave the final
  // name on an incomplete file.
  if (::fsync(fd_of(file)) != 0) return fail(last_error("fsync"));
  // close reports what a delayed write-back failed with; the file is closed either way.
  if (::close(static_cast<int>(file.release())) != 0) return fail(last_error("close"));
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(last_error("rename"));
  flush_folder(path.parent_path());
  return {};
}

bool create_private_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  // Missing parents get the default mode; only the last folder is made with 0700. Failures of
  // either step, an existing folder included, are ignored because the check at the end decides.
  std::filesystem::create_directories(folder.parent_path(), ignored);
  ::mkdir(folder.c_str(), 0700);
  return std::filesystem::is_directory(folder, ignored);
}

bool remove_file(const std::filesystem::path& path) {
  return ::unlink(path.c_str()) == 0;
}

// Must not run while replace_file is working on the same path: its live temporary matches the
// pattern too, and the rename would then fail.
void remove_stale_temporaries(const std::filesystem::path& path) {
  const std::string target = path.filename().string();
  std::error_code ec;
  std::filesystem::directory_iterator it(path.parent_path(), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code type_ec;
    // type_ec is separate from ec, so an entry whose type cannot be read is skipped without ending
    // the scan.
    if (is_temp_name(name, target) && it->is_regular_file(type_ec)) ::unlink(it->path().c_str());
  }
}

}  // namespace orvane::os
