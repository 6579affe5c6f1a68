// Linux install: the package is the new executable and takes the old one's place atomically.
#include <elf.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "update/install.hpp"
#include "update/package.hpp"

namespace orvane::update {

namespace {

#if defined(__x86_64__)
constexpr std::uint16_t this_machine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t this_machine = EM_AARCH64;
#else
#error "no ELF machine known for this architecture"
#endif

template <class T>
std::optional<T> read_at(std::string_view bytes, std::uint64_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// A program this machine can run: 64-bit, little-endian, its architecture, and either a fixed
// executable or a position-independent one (which, unlike a shared library, names an interpreter
// or carries the PIE flag).
bool is_runnable_here(std::string_view bytes) {
  auto header = read_at<Elf64_Ehdr>(bytes, 0);
  if (!header || header->e_ident[EI_CLASS] != ELFCLASS64 ||
      header->e_ident[EI_DATA] != ELFDATA2LSB || header->e_machine != this_machine)
    return false;
  if (header->e_type == ET_EXEC) return true;
  if (header->e_type != ET_DYN || header->e_phentsize != sizeof(Elf64_Phdr)) return false;
  for (std::uint64_t i = 0; i < header->e_phnum; ++i) {
    auto program = read_at<Elf64_Phdr>(bytes, header->e_phoff + i * sizeof(Elf64_Phdr));
    if (!program) return false;
    if (program->p_type == PT_INTERP) return true;
    if (program->p_type != PT_DYNAMIC) continue;
    for (std::uint64_t at = program->p_offset; at < program->p_offset + program->p_filesz;
         at += sizeof(Elf64_Dyn)) {
      auto entry = read_at<Elf64_Dyn>(bytes, at);
      if (!entry || entry->d_tag == DT_NULL) break;
      if (entry->d_tag == DT_FLAGS_1 && (entry->d_un.d_val & DF_1_PIE) != 0) return true;
    }
  }
  return false;
}

std::unexpected<std::string> os_error(int error) {
  return std::unexpected(os_error_text(error));
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> replace_executable(const std::filesystem::path& target,
                                                    std::string_view bytes) {
  struct stat target_stat;
  if (::stat(target.c_str(), &target_stat) != 0) return os_error(errno);

  // Beside the target, so the rename stays on one file system and is atomic.
  std::string name = ".";
  name += target.filename().string();
  name += ".update-XXXXXX";
  std::string temp = (target.parent_path() / name).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return os_error(errno);
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return os_error(error);
  };
  if (::fchmod(fd, target_stat.st_mode & 07777) != 0) return fail(errno);
  if (auto ok = write_all(fd, bytes); !ok) {
    ::close(fd);
    ::unlink(temp.c_str());
    return ok;
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return os_error(error);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return os_error(error);
  }
  // Make the rename itself durable; a failure here leaves the new executable in place anyway.
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

// A zip can only hold Windows installers, which cannot run here; it is still unpacked and searched
// so that the archive's own failures read as on Windows.
std::expected<bool, std::string> install_zip(std::string_view package) {
  std::error_code ec;
  std::string pattern =
      (std::filesystem::temp_directory_path(ec) / "orvane-update-XXXXXX").string();
  if (ec) return std::unexpected(os_error_text(ec.value()));
  if (!::mkdtemp(pattern.data())) return os_error(errno);  // mode 0700
  const std::filesystem::path folder = pattern;

  auto unpacked = unpack_zip(package, folder);
  bool found = unpacked && find_installer(folder).has_value();
  std::filesystem::remove_all(folder, ec);
  if (!unpacked) return std::unexpected(unpacked.error());
  if (!found)
    return std::unexpected(std::string("binary for the current target not found in the archive"));
  return std::unexpected(std::string("invalid updater binary format"));
}

}  // namespace

std::expected<bool, std::string> install_package(std::string_view package,
                                                 const InstallOptions& options) {
  switch (detect_package_kind(package)) {
    case PackageKind::elf: {
      if (!is_runnable_here(package))
        return std::unexpected(std::string("invalid updater binary format"));
      std::filesystem::path target = options.target_executable;
      if (target.empty()) {
        std::error_code ec;
        target = std::filesystem::canonical("/proc/self/exe", ec);
        if (ec) return std::unexpected(os_error_text(ec.value()));
      }
      if (auto ok = replace_executable(target, package); !ok) return std::unexpected(ok.error());
      return true;
    }
    case PackageKind::zip:
      return install_zip(package);
    default:
      return std::unexpected(std::string("invalid updater binary format"));
  }
}

}  // namespace orvane::update
