// Linux install: the package is the new executable and takes the old one's place atomically.
#include <elf.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <optional>

#include "os/error.hpp"
#include "os/file.hpp"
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

std::unexpected<std::string> failure(const os::Error& error) {
  return std::unexpected(os::to_string(error));
}

// A zip can only hold Windows installers, which cannot run here; it is still unpacked and searched
// so that the archive's own failures read as on Windows.
std::expected<bool, std::string> install_zip(std::string_view package) {
  std::error_code ec;
  std::string pattern =
      (std::filesystem::temp_directory_path(ec) / "orvane-update-XXXXXX").string();
  if (ec) return failure(os::from_error_code("temp_directory_path", ec));
  if (!::mkdtemp(pattern.data())) return failure(os::last_error("mkdtemp"));  // mode 0700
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
        if (ec) return failure(os::from_error_code("canonical", ec));
      }
      // Atomically: a new file beside the target with its mode, flushed, renamed over it.
      auto replaced = os::replace_file(target, package, os::Permissions::same_as_target);
      if (!replaced) return failure(replaced.error());
      return true;
    }
    case PackageKind::zip:
      return install_zip(package);
    default:
      return std::unexpected(std::string("invalid updater binary format"));
  }
}

}  // namespace orvane::update
