// Child processes on Windows: CreateProcessW with an inherited pipe as its output.
#include <windows.h>

#include <stdexcept>
#include <thread>

#include "os/wide_windows.hpp"
#include "support/process.hpp"

namespace orvane::testing {

namespace {

// Quoted so that the child's runtime splits the command line back into exactly these arguments.
std::wstring quote(const std::wstring& arg) {
  // An empty argument needs quotes too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      // These backslashes stand before the closing quote, so they are doubled to keep it a
      // delimiter: one trailing backslash becomes two.
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    // Backslashes are special only before a quote. One backslash and a quote become three
    // backslashes and a quote, which the child reads back as the original pair; before other
    // characters the count is unchanged.
    quoted.append(*it == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    quoted += *it;
  }
  return quoted + L'"';
}

// What a task manager's "End task" sends each top-level window of the process.
BOOL CALLBACK close_if_owned(HWND window, LPARAM process) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // Posted rather than sent, so a window that does not respond cannot block the caller.
  if (owner == static_cast<DWORD>(process)) PostMessageW(window, WM_CLOSE, 0, 0);
  // TRUE carries the enumeration on, as a process may own several top-level windows.
  return TRUE;
}

}  // namespace

struct ChildProcess::System {
  HANDLE process = nullptr;
  HANDLE out = nullptr;
  // True until the exit has been observed or forced; the process handle itself stays open until
  // the destructor.
  bool running = false;
};

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& args, const std::filesystem::path& cwd,
                           const Options& options)
    : system_(std::make_unique<System>()) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE write_end = nullptr;
  if (!CreatePipe(&system_->out, &write_end, &inherited, 0))
    throw std::runtime_error("CreatePipe failed");
  // CreatePipe made both ends inheritable; the child needs only the write end.
  SetHandleInformation(system_->out, HANDLE_FLAG_INHERIT, 0);

  // The program comes first because the child's runtime takes the first item as argv[0].
  std::wstring command_line = quote(program.wstring());
  for (const auto& arg : args) command_line += L" " + quote(os::widen(arg));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError =
      options.output == Output::with_errors ? write_end : GetStdHandle(STD_ERROR_HANDLE);
  if (options.show == Show::maximized) {
    startup.dwFlags |= STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWMAXIMIZED;
  }
  // One block of entries, each ended by a null, with one more to close it: A=1 and B=2 become
  // A=1\0B=2\0\0. With no entries, the added null and the string's own terminator make the two
  // nulls an empty block needs.
  std::wstring environment;
  if (options.environment) {
    for (const auto& entry : *options.environment) environment += os::widen(entry) + L'\0';
    environment += L'\0';
  }
  PROCESS_INFORMATION started{};
  // The command line is passed as a writable buffer because CreateProcessW may modify it. The TRUE
  // turns on handle inheritance, without which the child could not use the pipe.
  BOOL ok = CreateProcessW(
      program.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
      options.environment ? environment.data() : nullptr, cwd.c_str(), &startup, &started);
  // Closed at once, so that no later child inherits it and the output ends with this child.
  CloseHandle(write_end);
  if (!ok) {
    CloseHandle(system_->out);
    throw std::runtime_error("cannot start " + os::narrow(program.wstring()));
  }
  CloseHandle(started.hThread);
  system_->process = started.hProcess;
  system_->running = true;
}

ChildProcess::~ChildProcess() {
  kill();
  CloseHandle(system_->process);
  CloseHandle(system_->out);
}

bool ChildProcess::read_more(std::chrono::milliseconds timeout) {
  // An anonymous pipe cannot be waited on: look every few milliseconds.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    DWORD available = 0;
    // Peeking fails once the pipe is drained and its write ends are closed, which is how the end
    // of output shows.
    if (!PeekNamedPipe(system_->out, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available > 0) break;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Data is known to be there, so ReadFile returns what is available, up to 512 bytes, without
  // blocking.
  char chunk[512];
  DWORD got = 0;
  if (!ReadFile(system_->out, chunk, sizeof chunk, &got, nullptr) || got == 0) return false;
  buffer_.append(chunk, got);
  return true;
}

std::optional<int> ChildProcess::exit_status(std::chrono::milliseconds timeout) {
  if (!system_->running) return {};
  if (WaitForSingleObject(system_->process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
    return {};
  DWORD code = 0;
  GetExitCodeProcess(system_->process, &code);
  // The status is given once: later calls return none, and kill() leaves the ended process alone.
  system_->running = false;
  return static_cast<int>(code);
}

void ChildProcess::terminate() {
  if (system_->running)
    EnumWindows(close_if_owned, static_cast<LPARAM>(GetProcessId(system_->process)));
}

void ChildProcess::kill() {
  if (!system_->running) return;
  TerminateProcess(system_->process, 1);
  // TerminateProcess only starts the ending, so wait until the process is really gone.
  WaitForSingleObject(system_->process, INFINITE);
  system_->running = false;
}

}  // namespace orvane::testing
