// Linux install: the package is the new executable and takes the old one's place atomically; a
// Debian package goes to the system's installer instead.
#include <elf.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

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
[[noreturn]] void exec_in_child(char* const* argv, int errors_to) {
  ::setsid();
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  if (errors_to >= 0) ::dup2(errors_to, STDERR_FILENO);
  ::close_range(3, ~0U, 0);
  ::execv(argv[0], argv);
  ::_exit(127);
}

// The child's wait status, once it ended; blocks.
std::expected<int, std::string> wait_for(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return failure(os::last_error("waitpid"));
  return status;
}

// How a program ended: its wait status, and the start of what it wrote to its standard error when
// that was kept.
struct Ended {
  int status = 0;
  std::string errors;
};

// Runs the program and waits for it without holding the runtime's thread: the executor's reactor
// watches the child's process descriptor. An installer may wait minutes for the user's password.
asio::awaitable<std::expected<Ended, std::string>> run_and_wait(std::vector<std::string> args,
                                                                bool keep_errors) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // A file in memory rather than a pipe: nothing to drain while the child runs, and no end of
  // file to wait for that a process the installer started could hold off.
  os::File errors;
  if (keep_errors) {
    errors = os::File(::memfd_create("orvane-installer-errors", MFD_CLOEXEC));
    if (!errors) co_return failure(os::last_error("memfd_create"));
  }
  const pid_t child = ::fork();
  if (child < 0) co_return failure(os::last_error("fork"));
  if (child == 0) exec_in_child(argv.data(), static_cast<int>(errors.native()));

  std::expected<int, std::string> status;
  // By the system call: glibc 2.36's header declares its wrapper without C linkage.
  const int watched = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (watched < 0) {
    // Kernels before 5.3 have no process descriptors: the wait blocks this thread.
    status = wait_for(child);
  } else {
    asio::posix::stream_descriptor exited(co_await asio::this_coro::executor);
    std::error_code ec;
    if (exited.assign(watched, ec); ec) {
      ::close(watched);
    } else {
      co_await exited.async_wait(asio::posix::descriptor_base::wait_read,
                                 asio::redirect_error(asio::use_awaitable, ec));
    }
    // Where the watch failed, the wait blocks instead.
    status = wait_for(child);
  }
  if (!status) co_return std::unexpected(status.error());
  Ended ended{*status, {}};
  if (errors) {
    ended.errors.resize(4096);
    const ssize_t read =
        ::pread(static_cast<int>(errors.native()), ended.errors.data(), ended.errors.size(), 0);
    ended.errors.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
  }
  co_return ended;
}

bool exited_with(int status, int code) {
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

std::string how_it_ended(int status) {
  return WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                           : "signal " + std::to_string(WTERMSIG(status));
}

// pkexec's own statuses: the user dismissed the authentication (126), or no authorization could be
// had (127: refused, no authentication agent, or pkexec's own failure). Only pkexec's text tells
// the second apart, and it is read only to find the agent missing: any other 127 is a refusal.
constexpr int pkexec_dismissed = 126;
constexpr int pkexec_not_authorized = 127;

bool no_agent_could_ask(const Ended& ended) {
  return exited_with(ended.status, pkexec_not_authorized) &&
         ended.errors.find("No authentication agent found") != std::string::npos;
}

std::unexpected<std::string> not_installed(const std::string& why) {
  return std::unexpected("the update was not installed: " + why);
}

// The client never unpacks a Debian package: it is saved in a new private folder and installed by
// `pkexec /usr/bin/apt-get install -y`, which the client waits for, so that it answers true only
// for an installed update. Without pkexec, or with no authentication agent to ask, the desktop's
// software installer gets it through xdg-open, also waited for; xdg-open cannot say whether the
// user went on to install it, so after a hand-over the folder stays for the installer to read and
// the answer is true. Every other end removes the folder.
asio::awaitable<std::expected<bool, std::string>> hand_over_deb(std::string_view package) {
  const auto pkexec = find_on_path("pkexec");
  const auto opener = find_on_path("xdg-open");
  if (!pkexec && !opener)
    co_return std::unexpected(
        std::string("no installer for Debian packages found (neither pkexec nor xdg-open)"));
  auto made = make_private_folder();
  if (!made) co_return std::unexpected(made.error());
  const std::filesystem::path folder = *made;
  const std::string file = (folder / "orvane-update.deb").string();
  auto remove_folder = [&] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  };
  auto fail = [&](std::unexpected<std::string> error) {
    remove_folder();
    return error;
  };
  if (auto written = write_new_file(file, package); !written)
    co_return fail(std::unexpected(written.error()));

  if (pkexec) {
    log::info("update", "installer started: pkexec apt-get install");
    // pkexec's own text agent would need a terminal, which the installer's session never has.
    std::vector<std::string> install{
        *pkexec, "--disable-internal-agent", "/usr/bin/apt-get", "install", "-y", file};
    auto ended = co_await run_and_wait(std::move(install), true);
    if (!ended) co_return fail(std::unexpected(ended.error()));
    const int status = ended->status;
    if (exited_with(status, 0)) {
      remove_folder();
      co_return true;
    }
    if (!no_agent_could_ask(*ended)) {
      if (exited_with(status, pkexec_dismissed) || exited_with(status, pkexec_not_authorized))
        co_return fail(not_installed("the authentication was dismissed or refused"));
      co_return fail(not_installed("the package installer failed (" + how_it_ended(status) + ")"));
    }
    if (!opener) co_return fail(not_installed("no authentication agent could ask for permission"));
  }
  log::info("update", "handed to the desktop's software installer (xdg-open)");
  std::vector<std::string> open{*opener, file};
  auto opened = co_await run_and_wait(std::move(open), false);
  if (!opened) co_return fail(std::unexpected(opened.error()));
  if (!exited_with(opened->status, 0))
    co_return fail(not_installed("the desktop's software installer could not be opened (" +
                                 how_it_ended(opened->status) + ")"));
  co_return true;
}

}  // namespace

asio::awaitable<std::expected<bool, std::string>> install_package(std::string package,
                                                                  InstallOptions options) {
  const PackageKind kind = detect_package_kind(package);
  if (!kind_accepted(options.package_kind, kind)) co_return invalid_format();
  switch (kind) {
    case PackageKind::elf: {
      if (!is_runnable_here(package)) co_return invalid_format();
      std::filesystem::path target = options.on_linux.target_executable;
      if (target.empty()) {
        std::error_code ec;
        target = std::filesystem::canonical("/proc/self/exe", ec);
        if (ec) co_return failure(os::from_error_code("canonical", ec));
      }
      // Atomically: a new file beside the target with its mode, flushed, renamed over it.
      auto replaced = os::replace_file(target, package, os::Permissions::same_as_target);
      if (!replaced) co_return failure(replaced.error());
      co_return true;
    }
    case PackageKind::zip:
      co_return install_zip(package);
    case PackageKind::deb:
      co_return co_await hand_over_deb(package);
    default:
      co_return invalid_format();
  }
}

}  // namespace orvane::update
