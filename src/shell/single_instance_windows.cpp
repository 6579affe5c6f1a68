// The single-instance facility on Windows: a named mutex of the log-on session and user decides who
// runs, a named pipe of that session and user carries a later copy's launch to the running one.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "os/error.hpp"
#include "os/wide_windows.hpp"
#include "shell/launch_message.hpp"
#include "shell/single_instance.hpp"

namespace orvane::shell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto claim_patience = std::chrono::seconds(5);    // for the running copy to answer
constexpr auto message_deadline = std::chrono::seconds(2);  // for a later copy's whole message
constexpr DWORD max_readers = 16;
constexpr std::uint32_t max_message = 1 << 20;
constexpr DWORD pipe_buffer = 64 * 1024;
constexpr char ack = 1;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~Handle() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HANDLE handle_ = nullptr;
};

// Call right after the failing system call, with what already made.
std::string os_error(const std::string& what) {
  const os::Error error = os::last_error("");
  return what + ": " + os::to_string(error);
}

Handle new_event() {
  return Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

DWORD milliseconds_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, 60'000));
}

// The user's security identifier, as text.
std::expected<std::wstring, std::string> user_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
    return std::unexpected(os_error("cannot read this process's user"));
  Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  wchar_t* text = nullptr;
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user.data(), size, &size) ||
      !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text))
    return std::unexpected(os_error("cannot read this process's user"));
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

// Names may not hold a backslash after their namespace.
std::wstring object_name(const std::string& identifier) {
  std::wstring name = os::widen(identifier);
  std::replace(name.begin(), name.end(), L'\\', L'/');
  return name;
}

// A pipe name is seen by every session and user: both are part of it.
std::wstring pipe_name(const std::string& identifier, const std::wstring& sid) {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return L"\\\\.\\pipe\\" + object_name(identifier) + L"." + std::to_wstring(session) + L"." + sid;
}

// The message on the pipe: the launch message's length in four bytes, least significant first,
// then the launch message. A pipe has no end of input short of closing it, and closing would lose
// the answer.
std::string frame(const Launch& launch) {
  const std::string message = encode_launch(launch);
  std::string framed;
  for (int shift = 0; shift < 32; shift += 8)
    framed += static_cast<char>((message.size() >> shift) & 0xff);
  return framed + message;
}

// Runs one read or write on an overlapped handle to its end; cancels it at the deadline.
bool transfer(HANDLE pipe, bool write, char* data, DWORD size, Clock::time_point deadline) {
  Handle event = new_event();
  while (size > 0 && event) {
    OVERLAPPED io{};
    io.hEvent = event.get();
    BOOL done = write ? WriteFile(pipe, data, size, nullptr, &io)
                      : ReadFile(pipe, data, size, nullptr, &io);
    if (!done && GetLastError() != ERROR_IO_PENDING) return false;
    DWORD moved = 0;
    if (WaitForSingleObject(event.get(), milliseconds_until(deadline)) != WAIT_OBJECT_0) {
      CancelIoEx(pipe, &io);
      GetOverlappedResult(pipe, &io, &moved, TRUE);
      return false;
    }
    if (!GetOverlappedResult(pipe, &io, &moved, FALSE) || moved == 0) return false;
    data += moved;
    size -= moved;
  }
  return size == 0;
}

// Anyone may make a pipe of any name: only one this user owns can be the running copy's, which
// makes its pipes with the user as their owner.
bool owned_by(HANDLE pipe, const std::wstring& sid) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  wchar_t* text = nullptr;
  const bool same = ConvertSidToStringSidW(owner, &text) && sid == text;
  LocalFree(text);
  LocalFree(descriptor);
  return same;
}

enum class HandOver { delivered, nobody_listening };

// Sends launch to the running copy and waits for its acknowledgement.
HandOver hand_over(const std::wstring& name, const std::wstring& sid, const Launch& launch,
                   Clock::time_point deadline) {
  Handle pipe;
  for (;;) {
    pipe = Handle(CreateFileW(
        name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe) break;
    // Every instance busy with other copies: wait for one, within the deadline.
    if (GetLastError() != ERROR_PIPE_BUSY || Clock::now() >= deadline)
      return HandOver::nobody_listening;
    WaitNamedPipeW(name.c_str(), std::min<DWORD>(milliseconds_until(deadline), 100));
  }
  if (!owned_by(pipe.get(), sid)) return HandOver::nobody_listening;
  // The running copy brings its window to the front, which Windows allows a background process
  // only when the one the user just started lets it.
  ULONG running = 0;
  if (GetNamedPipeServerProcessId(pipe.get(), &running)) AllowSetForegroundWindow(running);
  std::string message = frame(launch);
  char answer = 0;
  if (!transfer(pipe.get(), true, message.data(), static_cast<DWORD>(message.size()), deadline) ||
      !transfer(pipe.get(), false, &answer, 1, deadline))
    return HandOver::nobody_listening;
  return answer == ack ? HandOver::delivered : HandOver::nobody_listening;
}

// One pipe instance of the running copy and the client it is serving.
struct Reader {
  enum class Stage { idle, connecting, reading, answering, closing };

  HANDLE pipe = nullptr;
  Handle event = new_event();
  OVERLAPPED io{};
  Stage stage = Stage::idle;
  bool pending = false;  // an operation on io is out
  std::string message;
  char buffer[4096];
  Clock::time_point deadline = Clock::time_point::max();

  Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Arms io for the next operation.
  OVERLAPPED* next_io() {
    io = OVERLAPPED{};
    io.hEvent = event.get();
    ResetEvent(event.get());
    pending = true;
    return &io;
  }

  void cancel() {
    if (!pending) return;
    DWORD ignored = 0;
    CancelIoEx(pipe, &io);
    GetOverlappedResult(pipe, &io, &ignored, TRUE);
    pending = false;
  }

  // Waits for the next client on this instance.
  void accept_next() {
    cancel();
    message.clear();
    deadline = Clock::time_point::max();
    for (int attempt = 0; attempt < 2; ++attempt) {
      BOOL connected = ConnectNamedPipe(pipe, next_io());
      DWORD error = connected ? ERROR_PIPE_CONNECTED : GetLastError();
      if (error == ERROR_IO_PENDING) {
        stage = Stage::connecting;
        return;
      }
      pending = false;
      if (error == ERROR_PIPE_CONNECTED) {  // it came before the wait began
        start_reading();
        return;
      }
      DisconnectNamedPipe(pipe);  // a client that came and went: take the next
    }
    stage = Stage::idle;
  }

  void recycle() {
    cancel();
    DisconnectNamedPipe(pipe);
    accept_next();
  }

  void start_reading() {
    stage = Stage::reading;
    deadline = Clock::now() + message_deadline;
    read_more();
  }

  void read_more() {
    if (!ReadFile(pipe, buffer, sizeof buffer, nullptr, next_io()) &&
        GetLastError() != ERROR_IO_PENDING) {
      pending = false;
      recycle();
    }
  }

  // The operation on io ended.
  void step(const std::function<void(Launch)>& on_launch) {
    DWORD moved = 0;
    bool ok = GetOverlappedResult(pipe, &io, &moved, FALSE);
    pending = false;
    switch (stage) {
      case Stage::connecting:
        ok ? start_reading() : recycle();
        return;
      case Stage::reading:
        if (!ok) return recycle();
        message.append(buffer, moved);
        if (message.size() >= 4) {
          std::uint32_t length = 0;
          for (int i = 3; i >= 0; --i)
            length = (length << 8) | static_cast<unsigned char>(message[i]);
          if (length > max_message || message.size() > 4 + std::size_t{length}) return recycle();
          if (message.size() == 4 + std::size_t{length}) {
            on_launch(decode_launch(std::string_view(message).substr(4)));
            stage = Stage::answering;
            if (!WriteFile(pipe, &ack, 1, nullptr, next_io()) && GetLastError() != ERROR_IO_PENDING)
              recycle();
            return;
          }
        }
        return read_more();
      case Stage::answering:
        // The pipe is let go once the client has closed its end: disconnecting earlier would
        // throw the answer away unread.
        if (!ok) return recycle();
        stage = Stage::closing;
        return read_more();
      case Stage::closing:
      case Stage::idle:
        return recycle();
    }
  }
};

}  // namespace

Launch this_launch() {
  Launch launch;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv != nullptr) {
    for (int i = 1; i < count; ++i) launch.args.push_back(os::narrow(argv[i]));
    LocalFree(argv);
  }
  std::error_code error;
  launch.cwd = os::narrow(std::filesystem::current_path(error).native());
  return launch;
}

struct SingleInstance::Held {
  Handle mutex;
  Handle release;  // set: the holder lets the mutex go
  std::thread holder;
  std::vector<Handle> pipes;
  Handle stop;  // set: the listener ends
  std::thread listener;

  ~Held() {
    if (listener.joinable()) {
      SetEvent(stop.get());
      listener.join();
    }
    // The pipes go before the mutex, so that the next running copy can make them anew.
    pipes.clear();
    if (holder.joinable()) {
      SetEvent(release.get());
      holder.join();
    }
  }

  // Takes the mutex on a thread of its own, which keeps it until release is set: a mutex belongs
  // to the thread that took it, and the caller's thread may end before this copy does. A mutex
  // left by a copy that died is taken as well.
  bool take(Handle taken_mutex) {
    mutex = std::move(taken_mutex);
    release = new_event();
    if (!release) return false;
    std::promise<bool> verdict;
    auto owned = verdict.get_future();
    holder = std::thread([this, verdict = std::move(verdict)]() mutable {
      DWORD waited = WaitForSingleObject(mutex.get(), 0);
      bool mine = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
      verdict.set_value(mine);
      if (!mine) return;
      WaitForSingleObject(release.get(), INFINITE);
      ReleaseMutex(mutex.get());
    });
    if (owned.get()) return true;
    holder.join();
    return false;
  }

  // Creates the pipe's instances, owned by this user; only this user may open them, from this
  // machine only.
  std::expected<void, std::string> open_pipes(const std::wstring& name, const std::wstring& sid) {
    const std::wstring sddl = L"O:" + sid + L"D:P(A;;GA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
      return std::unexpected(os_error("cannot describe who may use the single-instance pipe"));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    for (DWORD i = 0; i < max_readers; ++i) {
      // The first instance must be new: a pipe of that name made by anyone else is refused.
      DWORD open_mode =
          PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (i == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
      Handle pipe(CreateNamedPipeW(
          name.c_str(), open_mode,
          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, max_readers,
          pipe_buffer, pipe_buffer, 0, &attributes));
      if (!pipe) {
        const os::Error error = os::last_error("CreateNamedPipeW");
        LocalFree(descriptor);
        pipes.clear();
        return std::unexpected("cannot listen on " + os::narrow(name) + ": " +
                               os::to_string(error));
      }
      pipes.push_back(std::move(pipe));
    }
    LocalFree(descriptor);
    return {};
  }

  // Several clients are read side by side, each within one deadline for its whole message, so a
  // client that connects and trickles cannot hold up the others.
  void serve(const std::function<void(Launch)>& on_launch) {
    std::vector<Reader> readers(pipes.size());
    for (std::size_t i = 0; i < readers.size(); ++i) {
      readers[i].pipe = pipes[i].get();
      if (readers[i].event) readers[i].accept_next();
    }
    std::vector<HANDLE> waits;
    std::vector<Reader*> waiting;
    for (;;) {
      const auto now = Clock::now();
      auto next_deadline = Clock::time_point::max();
      waits.assign({stop.get()});
      waiting.assign({nullptr});
      for (auto& reader : readers) {
        if (reader.deadline <= now) reader.recycle();
        if (!reader.pending) continue;
        next_deadline = std::min(next_deadline, reader.deadline);
        waits.push_back(reader.event.get());
        waiting.push_back(&reader);
      }
      DWORD timeout =
          next_deadline == Clock::time_point::max() ? INFINITE : milliseconds_until(next_deadline);
      DWORD woken =
          WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, timeout);
      if (woken == WAIT_TIMEOUT) continue;
      if (woken == WAIT_OBJECT_0 || woken >= WAIT_OBJECT_0 + waits.size()) break;
      waiting[woken - WAIT_OBJECT_0]->step(on_launch);
    }
    for (auto& reader : readers) reader.cancel();
  }
};

void SingleInstance::Release::operator()(Held* held) const {
  delete held;
}

std::expected<SingleInstance, std::string> SingleInstance::claim(const std::filesystem::path&,
                                                                 const std::string& identifier,
                                                                 const Launch& launch) {
  auto sid = user_sid();
  if (!sid) return std::unexpected(sid.error());
  // The session's namespace is shared by every user in it (a program run as another user): the
  // user is part of the name.
  const std::wstring mutex_name = L"Local\\" + object_name(identifier) + L"." + *sid;
  const std::wstring pipe = pipe_name(identifier, *sid);

  const auto deadline = Clock::now() + claim_patience;
  for (;;) {
    Handle mutex(CreateMutexW(nullptr, FALSE, mutex_name.c_str()));
    if (!mutex) return std::unexpected(os_error("cannot open the single-instance mutex"));
    HeldPtr held(new Held());
    if (held->take(std::move(mutex))) {
      // Only a pipe of the same name that someone else made stops this: this copy still runs;
      // later ones cannot reach it and say so.
      if (auto opened = held->open_pipes(pipe, *sid); !opened)
        std::fprintf(stderr, "%s; later copies cannot hand over to this one\n",
                     opened.error().c_str());
      return SingleInstance(std::move(held));
    }
    held.reset();

    // Another copy holds the mutex; it may still be making its pipe, or be ending.
    if (hand_over(pipe, *sid, launch, deadline) == HandOver::delivered)
      return SingleInstance(nullptr);
    if (Clock::now() >= deadline) {
      return std::unexpected("another copy of the application is running but does not answer");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

void SingleInstance::listen(std::function<void(Launch)> on_launch) {
  if (!held_ || held_->listener.joinable()) return;
  held_->stop = new_event();
  if (!held_->stop) return;
  held_->listener = std::thread(
      [held = held_.get(), on_launch = std::move(on_launch)] { held->serve(on_launch); });
}

}  // namespace orvane::shell
