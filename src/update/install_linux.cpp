// Linux install: the package is the new executable and takes the old one's place atomically; a
// Debian package goes to the system's installer instead.
#include <elf.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "log/log.hpp"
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

std::expected<std::filesystem::path, std::string> make_private_folder() {
  std::error_code ec;
  std::string pattern =
      (std::filesystem::temp_directory_path(ec) / "orvane-update-XXXXXX").string();
  if (ec) return failure(os::from_error_code("temp_directory_path", ec));
  if (!::mkdtemp(pattern.data())) return failure(os::last_error("mkdtemp"));  // mode 0700
  return std::filesystem::path(pattern);
}

// A zip can only hold Windows installers, which cannot run here; it is still unpacked and searched
// so that the archive's own failures read as on Windows.
std::expected<bool, std::string> install_zip(std::string_view package) {
  auto made = make_private_folder();
  if (!made) return std::unexpected(made.error());
  const std::filesystem::path folder = *made;

  std::error_code ec;
  auto unpacked = unpack_zip(package, folder);
  bool found = unpacked && find_installer(folder).has_value();
  std::filesystem::remove_all(folder, ec);
  if (!unpacked) return std::unexpected(unpacked.error());
  if (!found)
    return std::unexpected(std::string("binary for the current target not found in the archive"));
  return invalid_format();
}

// Where the program is on PATH. Only absolute entries are searched: an empty or relative one
// names the current folder, which may be anyone's.
std::optional<std::string> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/usr/bin:/bin";
  while (!folders.empty()) {
    std::string_view folder = folders.substr(0, folders.find(':'));
    folders.remove_prefix(std::min(folders.size(), folder.size() + 1));
    if (!folder.starts_with('/')) continue;
    std::string candidate = std::string(folder) + "/" + std::string(name);
    struct stat info;
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

std::expected<void, std::string> write_new_file(const std::filesystem::path& path,
                                                std::string_view bytes) {
  auto file = os::create_file(path);
  if (!file) return failure(file.error());
  if (auto written = os::write_all(*file, bytes); !written) return failure(written.error());
  return {};
}

// In a child between fork and exec, so async-signal-safe calls only: out of the client's session
// and with what the client changed for itself undone, then the program.
[[noreturn]] void exec_in_child(const std::vector<const char*>& args) {
  ::setsid();
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  ::close_range(3, ~0U, 0);
  ::execv(args[0], const_cast<char* const*>(args.data()));
  ::_exit(127);
}

// The child's wait status, once it ended.
std::expected<int, std::string> wait_for(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return failure(os::last_error("waitpid"));
  return status;
}

// Runs the program and waits for it; answers its wait status.
std::expected<int, std::string> run_and_wait(const std::vector<const char*>& args) {
  const pid_t child = ::fork();
  if (child < 0) return failure(os::last_error("fork"));
  if (child == 0) exec_in_child(args);
  return wait_for(child);
}

// Starts the program in a grandchild that init adopts: the client neither waits for it nor leaves
// a zombie, and it outlives the client.
std::expected<void, std::string> start_detached(const std::vector<const char*>& args) {
  const pid_t child = ::fork();
  if (child < 0) return failure(os::last_error("fork"));
  if (child == 0) {
    const pid_t grandchild = ::fork();
    if (grandchild == 0) exec_in_child(args);
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  auto status = wait_for(child);
  if (!status) return std::unexpected(status.error());
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return failure(os::Error{"fork", EAGAIN});
  return {};
}

// pkexec's own statuses: the user dismissed the authentication (126), or no authorization could be
// had (127: refused, no polkit agent, or pkexec's own failure).
constexpr int pkexec_dismissed = 126;
constexpr int pkexec_not_authorized = 127;

std::string installer_failed(int status) {
  const std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                            : "signal " + std::to_string(WTERMSIG(status));
  return "the update was not installed: the package installer failed (" + how + ")";
}

// The client never unpacks a Debian package: it is saved in a new private folder and installed by
// `pkexec apt-get install -y`, which the client waits for, so that it answers true only for an
// installed update. Without pkexec, or with no polkit agent to ask, the desktop's software
// installer gets it through xdg-open; that cannot report back, so the folder stays for it to read
// and the answer is true.
std::expected<bool, std::string> hand_over_deb(std::string_view package) {
  const auto pkexec = find_on_path("pkexec");
  const auto opener = find_on_path("xdg-open");
  if (!pkexec && !opener)
    return std::unexpected(
        std::string("no installer for Debian packages found (neither pkexec nor xdg-open)"));
  auto made = make_private_folder();
  if (!made) return std::unexpected(made.error());
  const std::filesystem::path folder = *made;
  const std::string file = (folder / "orvane-update.deb").string();
  auto remove_folder = [&] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  };
  if (auto written = write_new_file(file, package); !written) {
    remove_folder();
    return std::unexpected(written.error());
  }

  if (pkexec) {
    log::info("update", "installer started: pkexec apt-get install");
    auto status =
        run_and_wait({pkexec->c_str(), "apt-get", "install", "-y", file.c_str(), nullptr});
    const bool no_agent =
        status && WIFEXITED(*status) && WEXITSTATUS(*status) == pkexec_not_authorized;
    if (!(no_agent && opener)) {
      remove_folder();
      if (!status) return std::unexpected(status.error());
      if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return true;
      if (no_agent || (WIFEXITED(*status) && WEXITSTATUS(*status) == pkexec_dismissed))
        return std::unexpected(std::string(
            "the update was not installed: the authentication was dismissed or refused"));
      return std::unexpected(installer_failed(*status));
    }
  }
  log::info("update", "handed to the desktop's software installer (xdg-open)");
  if (auto started = start_detached({opener->c_str(), file.c_str(), nullptr}); !started) {
    remove_folder();
    return std::unexpected(started.error());
  }
  return true;
}

}  // namespace

std::expected<bool, std::string> install_package(std::string_view package,
                                                 const InstallOptions& options) {
  const PackageKind kind = detect_package_kind(package);
  if (!kind_accepted(options.package_kind, kind)) return invalid_format();
  switch (kind) {
    case PackageKind::elf: {
      if (!is_runnable_here(package)) return invalid_format();
      std::filesystem::path target = options.on_linux.target_executable;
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
    case PackageKind::deb:
      return hand_over_deb(package);
    default:
      return invalid_format();
  }
}

}  // namespace orvane::update
