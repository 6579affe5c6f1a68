// The single-instance facility over flock(2) and a Unix-domain socket.
#include "shell/single_instance.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "os/error.hpp"
#include "os/file.hpp"
#include "os/platform.hpp"
#include "shell/launch_message.hpp"

namespace orvane::shell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto claim_patience = std::chrono::seconds(5);    // for the running copy to answer
constexpr auto message_deadline = std::chrono::seconds(2);  // for a later copy's whole message
// A client accepted while this many are being read is closed at once.
constexpr std::size_t max_readers = 16;
constexpr std::size_t max_message = 1 << 20;
constexpr char ack = 1;

std::string os_error(const std::string& what) {
  return what + ": " + os::to_string(os::last_error(""));
}

int descriptor(const os::File& file) {
  return static_cast<int>(file.native());
}

// The path and its NUL must fit in sun_path, since the copy checks nothing; claim tests the length
// before any call gets here.
sockaddr_un socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

// Sends the rest after a partial write. MSG_NOSIGNAL turns a peer that has gone into a false
// result, where SIGPIPE would by default end the process.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Waits up to timeout_ms for fd to become readable; false on timeout or error.
bool wait_readable(int fd, int timeout_ms) {
  pollfd entry{fd, POLLIN, 0};
  for (;;) {
    int ready = ::poll(&entry, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    // A hang-up or socket error also counts as ready; the caller's recv then tells them apart from
    // data.
    return ready > 0;
  }
}

// nobody_listening stands for every failure, a late or missing answer included, and makes claim
// try again until its deadline.
enum class HandOver { delivered, nobody_listening };

// Sends launch to the running copy and waits for its acknowledgement.
HandOver hand_over(const std::filesystem::path& socket_path, const Launch& launch,
                   Clock::time_point deadline) {
  os::File connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!connection) return HandOver::nobody_listening;
  auto address = socket_address(socket_path);
  if (::connect(descriptor(connection), reinterpret_cast<sockaddr*>(&address), sizeof address) !=
      0) {
    return HandOver::nobody_listening;
  }
  // The message carries no length, so shutting down the sending side afterwards is what tells
  // serve that it is complete. The receiving side stays open for the acknowledgement.
  if (!send_all(descriptor(connection), encode_launch(launch))) return HandOver::nobody_listening;
  ::shutdown(descriptor(connection), SHUT_WR);
  // A deadline already past must become 0 below, because poll takes a negative timeout as no
  // limit.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (!wait_readable(descriptor(connection),
                     static_cast<int>(std::max<long long>(left.count(), 0)))) {
    return HandOver::nobody_listening;
  }
  char answer = 0;
  return ::recv(descriptor(connection), &answer, 1, 0) == 1 && answer == ack
             ? HandOver::delivered
             : HandOver::nobody_listening;
}

}  // namespace

Launch this_launch() {
  Launch launch;
  // The kernel ends each argument with a NUL here, so the message's splitter serves for it too. If
  // the file can't be read, the launch simply has no arguments.
  auto cmdline = os::read_regular_file("/proc/self/cmdline", max_message);
  std::vector<std::string> fields = nul_separated_fields(cmdline ? *cmdline : std::string());
  if (!fields.empty()) {  // the first field is the program
    launch.args.assign(std::make_move_iterator(fields.begin() + 1),
                       std::make_move_iterator(fields.end()));
  }
  std::error_code error;
  launch.cwd = std::filesystem::current_path(error).string();
  // Wayland's token first: a launcher that sets both means the session is Wayland.
  launch.activation_token = os::environment_variable("XDG_ACTIVATION_TOKEN")
                                .or_else([] { return os::environment_variable("DESKTOP_STARTUP_ID"); })
                                .value_or(std::string());
  return launch;
}

// Members are destroyed in reverse order, so lock, declared first, is let go last, after the
// destructor's body has removed the socket.
struct SingleInstance::Held {
  os::File lock;
  os::File listener;
  std::filesystem::path socket_path;
  // A pipe that ends serve: its poll watches the read end, and the destructor writes one byte to
  // the other.
  os::File wake_read, wake_write;
  std::thread thread;

  ~Held() {
    if (thread.joinable()) {
      char stop = 0;
      static_cast<void>(::write(descriptor(wake_write), &stop, 1));
      // The thread uses these descriptors and this object, so it must end before either goes. For
      // the same reason on_launch must not destroy the SingleInstance from the listener thread: it
      // would join itself.
      thread.join();
    }
    // Remove the socket while the lock is still held, so no later copy's socket is removed.
    listener = os::File();
    ::unlink(socket_path.c_str());
  }

  // A later copy being read. Several are read side by side, each within one deadline for its
  // whole message, so a client that connects and trickles cannot hold up the others.
  struct Reader {
    os::File client;
    std::string message;
    Clock::time_point deadline;
  };

  void serve(const std::function<void(Launch)>& on_launch) {
    std::vector<Reader> readers;
    std::vector<pollfd> entries;
    for (;;) {
      const auto now = Clock::now();
      // An expired client is closed without an acknowledgement, so its copy does not take the
      // launch as delivered.
      std::erase_if(readers, [&](const Reader& r) { return r.deadline <= now; });
      // With no readers, -1 waits without limit. Otherwise the nearest deadline counts, rounded
      // up: 0.4 ms left becomes 1 ms, where rounding down would give 0 and spin until it passed.
      int timeout = -1;
      for (const auto& r : readers) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(r.deadline - now).count();
        timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
      }
      // Entry 0 is the wake pipe, entry 1 the listener, and entry i + 2 belongs to readers[i].
      entries.assign({{descriptor(wake_read), POLLIN, 0}, {descriptor(listener), POLLIN, 0}});
      for (const auto& r : readers) entries.push_back({descriptor(r.client), POLLIN, 0});
      if (::poll(entries.data(), entries.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (entries[0].revents != 0) return;

      // Readers first: accepting may grow the vector the entries index.
      for (std::size_t i = readers.size(); i-- > 0;) {
        // Going from the last reader to the first keeps the indexes matched: erasing reader 1 of 3
        // moves only reader 2, which has already had its turn.
        if (entries[i + 2].revents == 0) continue;
        Reader& r = readers[i];
        char buffer[4096];
        ssize_t got = ::recv(descriptor(r.client), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A message of exactly max_message bytes is still taken; one byte more falls through to
        // the erase, with neither launch nor acknowledgement.
        if (got > 0 && r.message.size() + static_cast<std::size_t>(got) <= max_message) {
          r.message.append(buffer, static_cast<std::size_t>(got));
          continue;
        }
        if (got == 0) {
          // The acknowledgement waits for on_launch to return, and so do the other clients. A slow
          // callback uses up the sender's claim_patience.
          on_launch(decode_launch(r.message));
          send_all(descriptor(r.client), std::string_view(&ack, 1));
        }
        readers.erase(readers.begin() + static_cast<std::ptrdiff_t>(i));
      }
      if (entries[1].revents != 0) {
        os::File client(::accept4(descriptor(listener), nullptr, nullptr, SOCK_CLOEXEC));
        if (client && readers.size() < max_readers)
          readers.push_back({std::move(client), {}, Clock::now() + message_deadline});
      }
    }
  }
};

// Defined here because deleting a Held needs its full definition, which the header does not have.
void SingleInstance::Release::operator()(Held* held) const {
  delete held;
}

std::expected<SingleInstance, std::string> SingleInstance::claim(const std::filesystem::path& dir,
                                                                 const std::string& identifier,
                                                                 const Launch& launch) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  const auto lock_path = dir / (identifier + ".lock");
  const auto socket_path = dir / (identifier + ".sock");
  // Equality is refused too, as the NUL needs a byte: with Linux's 108-byte sun_path the longest
  // path is 107.
  if (socket_path.native().size() >= sizeof(sockaddr_un::sun_path)) {
    return std::unexpected("the single-instance socket path is too long: " + socket_path.string());
  }

  const auto deadline = Clock::now() + claim_patience;
  for (;;) {
    // The lock file is left in place at exit, so that all copies lock the same file. O_CLOEXEC
    // keeps a program started from here from inheriting the descriptor and holding the lock on.
    os::File lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock) return std::unexpected(os_error("cannot open " + lock_path.string()));
    if (::flock(descriptor(lock), LOCK_EX | LOCK_NB) == 0) {
      HeldPtr held(new Held());
      held->socket_path = socket_path;
      ::unlink(socket_path.c_str());  // left behind by a copy that crashed
      held->listener = os::File(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      auto address = socket_address(socket_path);
      if (!held->listener ||
          ::bind(descriptor(held->listener), reinterpret_cast<sockaddr*>(&address),
                 sizeof address) != 0 ||
          ::listen(descriptor(held->listener), 16) != 0) {
        return std::unexpected(os_error("cannot listen on " + socket_path.string()));
      }
      // Moved in last: on the error return above, held is destroyed before the local lock, so its
      // socket is still removed under the lock.
      held->lock = std::move(lock);
      return SingleInstance(std::move(held));
    }
    // EWOULDBLOCK alone means that another copy has the lock; other errors would not pass by
    // waiting.
    if (errno != EWOULDBLOCK) return std::unexpected(os_error("cannot lock " + lock_path.string()));

    // Another copy holds the lock; it may still be setting up its socket, or be ending.
    if (hand_over(socket_path, launch, deadline) == HandOver::delivered) {
      return SingleInstance(nullptr);
    }
    if (Clock::now() >= deadline) {
      return std::unexpected("another copy of the application is running but does not answer");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

void SingleInstance::listen(std::function<void(Launch)> on_launch) {
  // Does nothing after a hand-over or when already listening; assigning over a running std::thread
  // would terminate the program. Copies that connect before this call wait in the socket's
  // backlog.
  if (!held_ || held_->thread.joinable()) return;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  held_->wake_read = os::File(pipe_fds[0]);
  held_->wake_write = os::File(pipe_fds[1]);
  // The thread keeps the Held's address, which stays the same when the SingleInstance is moved,
  // and Held's destructor joins it before the memory goes.
  held_->thread = std::thread(
      [held = held_.get(), on_launch = std::move(on_launch)] { held->serve(on_launch); });
}

}  // namespace orvane::shell
