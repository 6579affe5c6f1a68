// Where the system's proxy answer comes from on Linux: GIO in this process, the desktop portal on
// the session bus, or the helper program.
#include "net/proxy_sources_linux.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <string_view>
#include <system_error>

#include "os/platform.hpp"

namespace orvane::net {

namespace {

// The helper as packaging/desktop.cmake installs it.
constexpr const char* helper_name = "orvane-proxy-lookup";

// A PAC script or WPAD may take a while, but a helper that hangs must not hold a request for good.
constexpr std::chrono::seconds helper_bound(30);

// More than any list of proxies: a helper that writes this much is not answering.
constexpr std::size_t helper_output_limit = std::size_t{64} * 1024;

bool non_empty(const std::optional<std::string>& value) {
  return value && !value->empty();
}

// Whether GIO is asked in this process: where it takes GNOME's resolver, which is light (it does
// wherever the desktop list mentions GNOME; glib-networking looks for the word anywhere in it), or
// the resolver a user named in GIO_USE_PROXY_RESOLVER, which is theirs to choose. Elsewhere it
// takes libproxy.
bool asked_in_process() {
  if (non_empty(os::environment_variable("GIO_USE_PROXY_RESOLVER"))) return true;
  auto desktops = os::environment_variable("XDG_CURRENT_DESKTOP");
  return desktops && desktops->find("GNOME") != std::string::npos;
}

// The session bus the desktop announces, or the user's bus where systemd keeps it; never GDBus's
// last resort of starting a bus of its own.
std::optional<std::string> session_bus_address() {
  auto address = os::environment_variable("DBUS_SESSION_BUS_ADDRESS");
  if (non_empty(address)) return address;
  auto runtime = os::environment_variable("XDG_RUNTIME_DIR");
  if (!non_empty(runtime)) return std::nullopt;
  std::string socket = *runtime + "/bus";
  struct stat status{};
  if (::stat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return std::nullopt;
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string found = std::string("unix:path=") + escaped;
  g_free(escaped);
  return found;
}

// One connection to the session bus, made again when its address changed or it was closed. Not
// the process's shared one: that one ends the process when the bus goes away.
class SessionBus {
 public:
  // A new reference, or null when the bus cannot be reached.
  GDBusConnection* connect(const std::string& address) {
    std::lock_guard guard(lock_);
    if (connection_ != nullptr &&
        (address_ != address || g_dbus_connection_is_closed(connection_) != FALSE)) {
      g_object_unref(connection_);
      connection_ = nullptr;
    }
    if (connection_ == nullptr) {
      GError* error = nullptr;
      connection_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      if (connection_ == nullptr) {
        g_clear_error(&error);
        return nullptr;
      }
      address_ = address;
    }
    return G_DBUS_CONNECTION(g_object_ref(connection_));
  }

 private:
  std::mutex lock_;
  std::string address_;                    // under lock_
  GDBusConnection* connection_ = nullptr;  // under lock_; kept for the process's life
};

// The portal's ProxyResolver answers with GIO's resolver in the desktop's own session, the same
// settings GIO would read here. None when no portal answers (none runs or can be started).
std::optional<ProxyList> portal_proxies(const std::string& url) {
  auto address = session_bus_address();
  if (!address) return std::nullopt;
  static SessionBus bus;
  GDBusConnection* connection = bus.connect(*address);
  if (connection == nullptr) return std::nullopt;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.ProxyResolver", "Lookup", g_variant_new("(s)", url.c_str()),
      G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_object_unref(connection);
  if (reply == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  GVariant* array = g_variant_get_child_value(reply, 0);
  gsize count = 0;
  const gchar** proxies = g_variant_get_strv(array, &count);
  ProxyList list(proxies, proxies + count);
  g_free(static_cast<gpointer>(proxies));
  g_variant_unref(array);
  g_variant_unref(reply);
  return list;
}

// Hands `input` to the helper and takes everything it writes until it closes its output; false
// when it has not within the deadline or writes too much. A helper that stops reading early is
// not an error here: its exit status says whether it answered.
bool exchange(int to, std::string_view input, int from, std::string& out,
              std::chrono::steady_clock::time_point deadline) {
  std::array<char, 4096> buffer{};
  size_t sent = 0;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    std::array<pollfd, 2> ready{{{from, POLLIN, 0}, {sent < input.size() ? to : -1, POLLOUT, 0}}};
    int polled = ::poll(ready.data(), ready.size(), static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    if (ready[1].revents != 0) {
      // A socket, so that a helper gone away is an error here rather than SIGPIPE.
      ssize_t put =
          ::send(to, input.data() + sent, input.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put > 0) sent += static_cast<size_t>(put);
      if (put < 0 && errno != EAGAIN && errno != EINTR) sent = input.size();
      if (sent == input.size()) ::shutdown(to, SHUT_WR);
    }
    if (ready[0].revents == 0) continue;
    ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    out.append(buffer.data(), static_cast<size_t>(got));
    if (out.size() > helper_output_limit) return false;
  }
}

ProxyList lines_of(std::string_view text) {
  ProxyList lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty()) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::optional<ProxyList> gio_proxies(const std::string& url) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();  // GIO's own, never freed
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
  if (proxies == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  ProxyList list;
  for (gchar** proxy = proxies; *proxy != nullptr; ++proxy) list.emplace_back(*proxy);
  g_strfreev(proxies);
  return list;
}

std::optional<ProxyList> helper_proxies(const std::filesystem::path& helper, const std::string& url,
                                        std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // The address goes in on standard input: a command line is there for every user to read, and
  // an address may carry a signed query.
  std::array<int, 2> in{};
  std::array<int, 2> out{};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in.data()) != 0) return std::nullopt;
  if (::pipe2(out.data(), O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return std::nullopt;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // Nothing else the client holds open (its connections, its files) reaches the helper.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  std::string program = helper.string();
  std::array<char*, 2> argv{program.data(), nullptr};
  pid_t child = 0;
  const int spawned =
      ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[1]);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(in[0]);
    ::close(out[0]);
    return std::nullopt;
  }

  std::string output;
  const bool answered = exchange(in[0], url + "\n", out[0], output, deadline);
  if (!answered) ::kill(child, SIGKILL);
  ::close(in[0]);
  ::close(out[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!answered || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return lines_of(output);
}

std::filesystem::path installed_helper() {
  std::error_code ec;
  const auto folder = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  if (ec) return {};
  for (const auto& candidate :
       {folder / helper_name, folder / ".." / "libexec" / "orvane" / helper_name})
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.lexically_normal();
  return {};
}

std::optional<ProxyList> system_proxies(const std::string& url,
                                        const std::filesystem::path& helper) {
  if (asked_in_process()) return gio_proxies(url);
  if (auto answer = portal_proxies(url)) return answer;
  if (!helper.empty()) return helper_proxies(helper, url, helper_bound);
  return gio_proxies(url);
}

}  // namespace orvane::net
