// The single-instance facility on Windows: a named mutex in the user's private namespace decides
// who runs in the log-on session; a pipe whose name the running copy publishes there carries a
// later copy's launch to it.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <future>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "os/error.hpp"
#include "os/wide_windows.hpp"
#include "shell/launch_message.hpp"
#include "shell/single_instance.hpp"
#include "shell/single_instance_windows.hpp"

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

// This process's user: its security identifier, and the same as text.
struct User {
  std::vector<unsigned char> token_user;  // a TOKEN_USER, the SID after it
  std::wstring sid;

  PSID sid_data() const { return reinterpret_cast<const TOKEN_USER*>(token_user.data())->User.Sid; }
};

std::expected<User, std::string> this_user() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
    return std::unexpected(os_error("cannot read this process's user"));
  Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  User user{std::vector<unsigned char>(size), {}};
  wchar_t* text = nullptr;
  if (size == 0 ||
      !GetTokenInformation(token.get(), TokenUser, user.token_user.data(), size, &size) ||
      !ConvertSidToStringSidW(user.sid_data(), &text))
    return std::unexpected(os_error("cannot read this process's user"));
  user.sid = text;
  LocalFree(text);
  return user;
}

// Names may not hold a backslash after their namespace.
std::wstring object_name(const std::string& identifier) {
  std::wstring name = os::widen(identifier);
  std::replace(name.begin(), name.end(), L'\\', L'/');
  return name;
}

// A security descriptor that makes the user the owner and lets nobody else in.
class UserOnly {
 public:
  static std::expected<UserOnly, std::string> make(const User& user, const char* what) {
    const std::wstring sddl = L"O:" + user.sid + L"D:P(A;;GA;;;" + user.sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
      return std::unexpected(os_error(std::string("cannot describe who may use ") + what));
    return UserOnly(descriptor);
  }
  UserOnly(UserOnly&& other) noexcept
      : descriptor_(std::exchange(other.descriptor_, nullptr)),
        attributes_{sizeof attributes_, descriptor_, FALSE} {}
  UserOnly& operator=(UserOnly&&) = delete;
  ~UserOnly() { LocalFree(descriptor_); }
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  explicit UserOnly(PSECURITY_DESCRIPTOR descriptor)
      : descriptor_(descriptor), attributes_{sizeof attributes_, descriptor, FALSE} {}
  PSECURITY_DESCRIPTOR descriptor_;
  SECURITY_ATTRIBUTES attributes_;
};

// Where this user's single-instance objects are named: a private namespace bounded by the user's
// SID at medium integrity. Only this user's processes of medium integrity or more can make or
// enter it, so no other account can take a name in it first. Wine has no private namespaces:
// there the names go in the session's namespace, with the user's SID in each.
class Place {
 public:
  static Place open(const std::string& identifier, const User& user) {
    Place place;
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    place.session_ = std::to_wstring(session);
    place.boundary_ = CreateBoundaryDescriptorW(object_name(identifier).c_str(), 0);
    if (place.boundary_ != nullptr) {
      auto entered = place.enter(user);
      if (entered) return place;
      // Nothing another account does can bring this about: say so, and run all the same.
      std::fprintf(stderr, "%s; the single instance uses the session's namespace\n",
                   entered.error().c_str());
    }
    place.prefix_ = L"Local\\" + object_name(identifier) + L"." + user.sid + L".";
    return place;
  }

  Place() = default;
  Place(Place&& other) noexcept
      : boundary_(std::exchange(other.boundary_, nullptr)),
        namespace_(std::exchange(other.namespace_, nullptr)),
        prefix_(std::move(other.prefix_)),
        session_(std::move(other.session_)) {}
  Place& operator=(Place&& other) noexcept {
    std::swap(boundary_, other.boundary_);
    std::swap(namespace_, other.namespace_);
    std::swap(prefix_, other.prefix_);
    std::swap(session_, other.session_);
    return *this;
  }
  // Closed, not destroyed: a copy that has it open still finds the objects in it.
  ~Place() {
    if (namespace_ != nullptr) ClosePrivateNamespace(namespace_, 0);
    if (boundary_ != nullptr) DeleteBoundaryDescriptor(boundary_);
  }

  // The name of an object of this log-on session's single instance.
  std::wstring name(std::wstring_view what) const {
    return prefix_ + std::wstring(what) + L"." + session_;
  }

 private:
  std::expected<void, std::string> enter(const User& user) {
    PSID medium = nullptr;
    if (!ConvertStringSidToSidW(L"S-1-16-8192", &medium))
      return std::unexpected(os_error("cannot describe the single-instance namespace"));
    const bool described = AddSIDToBoundaryDescriptor(&boundary_, user.sid_data()) &&
                           AddIntegrityLabelToBoundaryDescriptor(&boundary_, medium);
    LocalFree(medium);
    if (!described)
      return std::unexpected(os_error("cannot describe the single-instance namespace"));
    auto security = UserOnly::make(user, "the single-instance namespace");
    if (!security) return std::unexpected(security.error());
    // The prefix is this process's own name for the namespace, one per place it opens.
    static std::atomic<unsigned> opened = 0;
    const std::wstring alias = L"orvane-instance-" + std::to_wstring(++opened);
    // Another copy may make it, or close the last handle to it, at the same time.
    for (int attempt = 0; attempt < 8 && namespace_ == nullptr; ++attempt) {
      namespace_ = CreatePrivateNamespaceW(security->attributes(), boundary_, alias.c_str());
      if (namespace_ == nullptr && GetLastError() == ERROR_ALREADY_EXISTS)
        namespace_ = OpenPrivateNamespaceW(boundary_, alias.c_str());
      else if (namespace_ == nullptr)
        break;
    }
    if (namespace_ == nullptr)
      return std::unexpected(os_error("cannot open the single-instance namespace"));
    prefix_ = alias + L"\\";
    return {};
  }

  HANDLE boundary_ = nullptr;
  HANDLE namespace_ = nullptr;
  std::wstring prefix_;
  std::wstring session_;
};

// A pipe name is seen by every session and user, and anyone may make a pipe of any name first:
// the running copy's has a random part no one can know beforehand.
std::wstring new_pipe_name(const std::string& identifier) {
  std::random_device random;
  wchar_t part[33];
  for (int i = 0; i < 4; ++i) std::swprintf(part + 8 * i, 9, L"%08x", random());
  return L"\\\\.\\pipe\\" + object_name(identifier) + L"." + part;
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
// makes its pipes, and the record of their name, with the user as their owner.
bool owned_by(HANDLE object, const std::wstring& sid) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  wchar_t* text = nullptr;
  const bool same = ConvertSidToStringSidW(owner, &text) && sid == text;
  LocalFree(text);
  LocalFree(descriptor);
  return same;
}

// What the running copy publishes for later ones, in a shared section named in its place: the name
// of its pipe, complete once ready is set.
struct Published {
  LONG ready;
  wchar_t pipe[256];
};

class View {
 public:
  explicit View(HANDLE section, DWORD access)
      : published_(
            static_cast<Published*>(MapViewOfFile(section, access, 0, 0, sizeof(Published)))) {}
  View(const View&) = delete;
  View& operator=(const View&) = delete;
  ~View() {
    if (published_ != nullptr) UnmapViewOfFile(published_);
  }
  Published* operator->() const { return published_; }
  explicit operator bool() const { return published_ != nullptr; }

 private:
  Published* published_;
};

// Publishes pipe under name; the section lives as long as the handle answered.
std::expected<Handle, std::string> publish(const std::wstring& name, const std::wstring& pipe,
                                           const User& user) {
  if (pipe.size() >= std::size(Published{}.pipe))
    return std::unexpected("the single-instance pipe's name is too long");
  auto security = UserOnly::make(user, "the single-instance record");
  if (!security) return std::unexpected(security.error());
  Handle section(CreateFileMappingW(INVALID_HANDLE_VALUE, security->attributes(), PAGE_READWRITE, 0,
                                    sizeof(Published), name.c_str()));
  if (!section) return std::unexpected(os_error("cannot publish the single-instance pipe"));
  // One left open by a copy that ended is ours to write again; one made by someone else is not.
  if (GetLastError() == ERROR_ALREADY_EXISTS && !owned_by(section.get(), user.sid))
    return std::unexpected(
        "cannot publish the single-instance pipe: its record belongs to another user");
  View view(section.get(), FILE_MAP_WRITE);
  if (!view) return std::unexpected(os_error("cannot publish the single-instance pipe"));
  std::atomic_ref<LONG> ready(view->ready);
  ready.store(0);
  std::wmemcpy(view->pipe, pipe.c_str(), pipe.size() + 1);
  ready.store(1, std::memory_order_release);
  return section;
}

// The pipe the running copy published under name, if it did.
std::optional<std::wstring> published_pipe(const std::wstring& name, const std::wstring& sid) {
  // Reading its owner takes READ_CONTROL.
  Handle section(OpenFileMappingW(FILE_MAP_READ | READ_CONTROL, FALSE, name.c_str()));
  if (!section || !owned_by(section.get(), sid)) return std::nullopt;
  View view(section.get(), FILE_MAP_READ);
  if (!view || std::atomic_ref<LONG>(view->ready).load(std::memory_order_acquire) != 1)
    return std::nullopt;
  return std::wstring(view->pipe, wcsnlen(view->pipe, std::size(view->pipe)));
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
  Place place;  // kept open, so that later copies can enter it
  Handle mutex;
  Handle release;  // set: the holder lets the mutex go
  std::thread holder;
  std::vector<Handle> pipes;
  Handle published;  // the pipe's name, for later copies
  Handle stop;       // set: the listener ends
  std::thread listener;

  ~Held() {
    if (listener.joinable()) {
      SetEvent(stop.get());
      listener.join();
    }
    // The pipes and their record go before the mutex, so that the next running copy can make its
    // own.
    pipes.clear();
    published = Handle();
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

  // Creates the pipe's instances under a new name, owned by this user (only this user may open
  // them, from this machine only), and publishes the name in the place.
  std::expected<void, std::string> open_pipes(const std::string& identifier, const User& user) {
    auto security = UserOnly::make(user, "the single-instance pipe");
    if (!security) return std::unexpected(security.error());
    const std::wstring name = new_pipe_name(identifier);
    for (DWORD i = 0; i < max_readers; ++i) {
      // The first instance must be new: a pipe of that name made by anyone else is refused.
      DWORD open_mode =
          PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (i == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
      Handle pipe(CreateNamedPipeW(
          name.c_str(), open_mode,
          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, max_readers,
          pipe_buffer, pipe_buffer, 0, security->attributes()));
      if (!pipe) {
        const os::Error error = os::last_error("CreateNamedPipeW");
        pipes.clear();
        return std::unexpected("cannot listen on " + os::narrow(name) + ": " +
                               os::to_string(error));
      }
      pipes.push_back(std::move(pipe));
    }
    auto section = publish(place.name(L"pipe"), name, user);
    if (!section) {
      pipes.clear();
      return std::unexpected(section.error());
    }
    published = std::move(*section);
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
  auto user = this_user();
  if (!user) return std::unexpected(user.error());
  Place place = Place::open(identifier, *user);
  const std::wstring mutex_name = place.name(L"instance");

  const auto deadline = Clock::now() + claim_patience;
  for (;;) {
    Handle mutex(CreateMutexW(nullptr, FALSE, mutex_name.c_str()));
    if (!mutex) return std::unexpected(os_error("cannot open the single-instance mutex"));
    HeldPtr held(new Held());
    if (held->take(std::move(mutex))) {
      held->place = std::move(place);
      // This copy runs all the same; later ones cannot reach it and say so.
      if (auto opened = held->open_pipes(identifier, *user); !opened)
        std::fprintf(stderr, "%s; later copies cannot hand over to this one\n",
                     opened.error().c_str());
      return SingleInstance(std::move(held));
    }
    held.reset();

    // Another copy holds the mutex; it may still be making its pipe, or be ending.
    if (auto pipe = published_pipe(place.name(L"pipe"), user->sid);
        pipe && hand_over(*pipe, user->sid, launch, deadline) == HandOver::delivered)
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

std::optional<std::wstring> running_copy_pipe(const std::string& identifier) {
  auto user = this_user();
  if (!user) return std::nullopt;
  return published_pipe(Place::open(identifier, *user).name(L"pipe"), user->sid);
}

}  // namespace orvane::shell
