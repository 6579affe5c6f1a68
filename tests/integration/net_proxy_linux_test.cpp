// The HTTP client behind a real proxy (Debian's tinyproxy on loopback, started here): the route
// from curl's environment variables and from the desktop's settings (GIO's resolver over GIO's
// memory settings backend), the hosts that go direct, each redirect routed on its own, Basic
// credentials, a proxy that refuses, and a SOCKS proxy (a stub in the test) that resolves names.
// Every case checks where the request went by the proxy's own log and by what the server saw.
// Then where the system's answer is asked: GIO here, the desktop portal (a stand-in on a private
// bus) or the helper program.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/http.hpp"
#include "net/proxy_sources_linux.hpp"
#include "support/http_client.hpp"
#include "support/loopback_server.hpp"
#include "support/process.hpp"
#include "support/run_coroutine.hpp"
#include "support/self_signed_cert.hpp"
#include "support/system.hpp"

using namespace orvane;
using namespace orvane::testing;
using namespace std::chrono_literals;

namespace {

// GIO picks its proxy resolver once per process: the desktop's (GNOME's settings) over settings
// kept in memory, set before anything asks.
const bool desktop_settings_in_memory = [] {
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  setenv("GIO_USE_PROXY_RESOLVER", "gnome", 1);
  return true;
}();

int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("no free loopback port");
  ::close(fd);
  return ntohs(address.sin_port);
}

struct ProxySettings {
  std::string basic_auth;  // "user password" to ask for, or empty
  bool refuse_connect = false;
};

// tinyproxy in the foreground on a loopback port of its own; it dies with the test process.
class TinyProxy {
 public:
  explicit TinyProxy(const ProxySettings& settings = {}) {
    if (!std::filesystem::exists("/usr/bin/tinyproxy"))
      throw std::runtime_error("tinyproxy is missing: run scripts/install-deps");
    // The port is found free, then bound by tinyproxy: another program may take it in between.
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = free_loopback_port();
      std::filesystem::remove(log_);
      auto config = dir_ / "tinyproxy.conf";
      std::ofstream(config) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\n"
                            << "LogFile \"" << log_.string() << "\"\nLogLevel Info\n"
                            << "MaxClients 20\nAllow 127.0.0.1\n"
                            << (settings.basic_auth.empty() ? ""
                                                            : "BasicAuth " + settings.basic_auth)
                            << (settings.refuse_connect ? "\nConnectPort 1\n" : "\n");
      process_ = std::make_unique<ChildProcess>(
          "/usr/bin/setpriv",
          std::vector<std::string>{"--pdeathsig", "KILL", "/usr/bin/tinyproxy", "-d", "-c",
                                   config.string()},
          dir_.path());
      // Its log file is written as it goes (its standard output is not).
      for (int wait = 0; wait < 250 && !process_->exit_status(0ms); ++wait) {
        if (log_text().find("Accepting connections") != std::string::npos) return;
        std::this_thread::sleep_for(20ms);
      }
    }
    throw std::runtime_error("tinyproxy did not start: " + log_text());
  }

  int port() const { return port_; }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The requests it was asked to carry so far: "GET http://127.0.0.1:N/path",
  // "CONNECT 127.0.0.1:N". It logs each before passing it on.
  std::vector<std::string> requests() const {
    static const std::string marker = "Request (file descriptor ";
    std::vector<std::string> requests;
    std::istringstream lines(log_text());
    for (std::string line; std::getline(lines, line);) {
      auto at = line.find(marker);
      if (at == std::string::npos) continue;
      std::string request = line.substr(line.find("): ", at) + 3);
      requests.push_back(request.substr(0, request.rfind(" HTTP/")));
    }
    return requests;
  }

 private:
  std::string log_text() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempDir dir_;
  std::filesystem::path log_ = dir_ / "tinyproxy.log";
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

// A SOCKS 5 proxy on loopback that takes one connection at a time: it notes the address each
// CONNECT names, and relays to that port on 127.0.0.1, whatever host was named.
class SocksStub {
 public:
  SocksStub() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("the SOCKS stub could not listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SocksStub() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);  // ends the accept
    thread_.join();
    ::close(listener_);
  }
  SocksStub(const SocksStub&) = delete;
  SocksStub& operator=(const SocksStub&) = delete;

  int port() const { return port_; }
  // "name example.test:80" or "address 127.0.0.1:80", one for each CONNECT.
  std::vector<std::string> asked() const {
    std::lock_guard guard(lock_);
    return asked_;
  }

 private:
  static bool read_exact(int fd, unsigned char* into, std::size_t size) {
    for (std::size_t got = 0; got < size;) {
      ssize_t n = ::read(fd, into + got, size - got);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

  void serve() {
    for (int client; (client = ::accept(listener_, nullptr, nullptr)) >= 0;) {
      int upstream = handshake(client);
      if (upstream >= 0) relay(client, upstream);
      if (upstream >= 0) ::close(upstream);
      ::close(client);
    }
  }

  // The greeting (no authentication) and the CONNECT; the connection to its port, or -1.
  int handshake(int client) {
    unsigned char head[4];
    if (!read_exact(client, head, 2)) return -1;
    std::vector<unsigned char> methods(head[1]);
    if (!read_exact(client, methods.data(), methods.size())) return -1;
    const unsigned char no_authentication[] = {5, 0};
    if (::write(client, no_authentication, 2) != 2) return -1;
    if (!read_exact(client, head, 4) || head[0] != 5 || head[1] != 1) return -1;
    std::string asked;
    if (head[3] == 3) {
      unsigned char length = 0;
      if (!read_exact(client, &length, 1)) return -1;
      std::string name(length, '\0');
      if (!read_exact(client, reinterpret_cast<unsigned char*>(name.data()), length)) return -1;
      asked = "name " + name;
    } else if (head[3] == 1) {
      unsigned char ip[4];
      if (!read_exact(client, ip, 4)) return -1;
      asked = "address " + std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." +
              std::to_string(ip[2]) + "." + std::to_string(ip[3]);
    } else {
      return -1;
    }
    unsigned char port[2];
    if (!read_exact(client, port, 2)) return -1;
    const int target_port = port[0] << 8 | port[1];
    {
      std::lock_guard guard(lock_);
      asked_.push_back(asked + ":" + std::to_string(target_port));
    }
    int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(static_cast<std::uint16_t>(target_port));
    const unsigned char granted[] = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    if (upstream < 0 ||
        ::connect(upstream, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 ||
        ::write(client, granted, sizeof granted) != sizeof granted) {
      if (upstream >= 0) ::close(upstream);
      return -1;
    }
    return upstream;
  }

  // Until either side closes, or the stub is being destroyed.
  void relay(int a, int b) {
    pollfd fds[] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buffer[16384];
    while (!stopping_) {
      if (::poll(fds, 2, 100) < 0) return;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0) continue;
        ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0 || ::write(fds[1 - i].fd, buffer, static_cast<std::size_t>(n)) != n) return;
      }
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  mutable std::mutex lock_;
  std::vector<std::string> asked_;
  std::thread thread_;
};

// None of curl's proxy variables, for the scope.
class NoProxyVariables {
 public:
  NoProxyVariables() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
      cleared_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

// The desktop's proxy settings (org.gnome.system.proxy), back to their defaults at the end.
class DesktopProxy {
 public:
  DesktopProxy() : root_(g_settings_new("org.gnome.system.proxy")) {}
  ~DesktopProxy() {
    for (const char* key : {"mode", "ignore-hosts", "autoconfig-url"}) g_settings_reset(root_, key);
    for (const char* scheme : {"http", "https", "socks"}) {
      GSettings* child = g_settings_get_child(root_, scheme);
      g_settings_reset(child, "host");
      g_settings_reset(child, "port");
      g_object_unref(child);
    }
    g_object_unref(root_);
  }
  DesktopProxy(const DesktopProxy&) = delete;
  DesktopProxy& operator=(const DesktopProxy&) = delete;

  // A manual proxy for one scheme ("socks" for any); the default list of hosts that go direct
  // (loopback among them) unless one is given.
  void manual(const char* scheme, int port,
              const std::optional<std::vector<const char*>>& ignore = std::nullopt) {
    GSettings* child = g_settings_get_child(root_, scheme);
    g_settings_set_string(child, "host", "127.0.0.1");
    g_settings_set_int(child, "port", port);
    g_object_unref(child);
    if (ignore) {
      std::vector<const char*> list = *ignore;
      list.push_back(nullptr);
      g_settings_set_strv(root_, "ignore-hosts", list.data());
    }
    g_settings_set_string(root_, "mode", "manual");
  }

  // The PAC script at url, for every host.
  void automatic(const std::string& url) {
    g_settings_set_strv(root_, "ignore-hosts", std::vector<const char*>{nullptr}.data());
    g_settings_set_string(root_, "autoconfig-url", url.c_str());
    g_settings_set_string(root_, "mode", "auto");
  }

 private:
  GSettings* root_;
};

std::expected<net::Response, net::Error> fetch(const std::string& url, net::Options options = {}) {
  return run(make_client(std::move(options)).send(get(url)));
}

// The one request of the server arrived through the proxy, which asked for it as `request`.
void expect_through(const TinyProxy& proxy, const LoopbackServer& server,
                    const std::string& request) {
  auto requests = proxy.requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), request), requests.end())
      << "the proxy carried: " << ::testing::PrintToString(requests);
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  // Plain HTTP is relayed, with the proxy's mark; TLS goes through a tunnel the proxy cannot mark.
  if (request.starts_with("GET ")) {
    EXPECT_NE(seen[0].header("Via").find("tinyproxy"), std::string::npos);
  }
}

void expect_direct(const TinyProxy& proxy, const LoopbackServer& server) {
  EXPECT_TRUE(proxy.requests().empty()) << ::testing::PrintToString(proxy.requests());
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].has_header("Via"));
}

// A session bus of the test's own at <folder>/bus, with the session bus's policy but no services to
// start: a portal installed on the machine must not answer in place of the stand-in.
class PrivateBus {
 public:
  PrivateBus() {
    auto config = dir_ / "bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << (dir_ / "bus").string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    daemon_ = std::make_unique<ChildProcess>(
        "/usr/bin/setpriv",
        std::vector<std::string>{"--pdeathsig", "KILL", "/usr/bin/dbus-daemon",
                                 "--config-file=" + config.string(), "--nofork",
                                 "--print-address=1"},
        dir_.path());
    auto address = daemon_->line();
    if (!address) throw std::runtime_error("dbus-daemon did not start");
    address_ = *address;
  }

  const std::string& address() const { return address_; }
  const std::filesystem::path& folder() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
};

// The desktop portal's proxy resolver on a bus: every Lookup is answered with `answer`, and the
// addresses asked about are kept.
class PortalStandIn {
 public:
  PortalStandIn(const std::string& bus_address, std::vector<std::string> answer)
      : answer_(std::move(answer)), context_(g_main_context_new()) {
    // Calls are dispatched in the context that was the thread's default when the object was
    // registered: the one the stand-in's own thread runs.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_ == nullptr) throw std::runtime_error(error->message);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.portal.ProxyResolver'><method name='Lookup'>"
        "<arg type='s' name='uri' direction='in'/><arg type='as' name='proxies' direction='out'/>"
        "</method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {&PortalStandIn::lookup, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop",
                                      node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned == nullptr) throw std::runtime_error("the portal's name was not granted");
    g_variant_unref(owned);
    g_main_context_pop_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~PortalStandIn() {
    // Quit from inside the loop: a quit before it runs would be lost.
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  PortalStandIn(const PortalStandIn&) = delete;
  PortalStandIn& operator=(const PortalStandIn&) = delete;

  std::vector<std::string> asked() const {
    std::lock_guard guard(lock_);
    return asked_;
  }

 private:
  static void lookup(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* portal = static_cast<PortalStandIn*>(self);
    const gchar* uri = nullptr;
    g_variant_get(parameters, "(&s)", &uri);
    std::vector<const char*> answer;
    {
      std::lock_guard guard(portal->lock_);
      portal->asked_.emplace_back(uri);
      for (const auto& proxy : portal->answer_) answer.push_back(proxy.c_str());
    }
    answer.push_back(nullptr);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", answer.data()));
  }

  std::vector<std::string> answer_;
  GMainContext* context_;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
  mutable std::mutex lock_;
  std::vector<std::string> asked_;  // under lock_
};

}  // namespace

TEST(HttpProxy, the_environments_proxy_relays_plain_requests_and_tunnels_tls) {
  NoProxyVariables clean;
  TinyProxy proxy;
  {
    LoopbackServer server;
    server.answer("/ping", 200, "pong", "text/plain");
    ScopedEnv env("http_proxy", proxy.address());
    auto result = fetch(server.origin() + "/ping");
    ASSERT_TRUE(result) << text_of(result);
    EXPECT_EQ(result->body, "pong");
    expect_through(proxy, server, "GET " + server.origin() + "/ping");
  }
  TempDir dir;
  auto cert = make_self_signed(dir.path());
  LoopbackServer server(cert);
  server.answer("/secure", 200, "sealed", "text/plain");
  ScopedEnv env("https_proxy", proxy.address());
  auto result = fetch(server.origin("https") + "/secure", {.ca_file = cert.cert});
  ASSERT_TRUE(result) << text_of(result);
  EXPECT_EQ(result->body, "sealed");
  expect_through(proxy, server, "CONNECT 127.0.0.1:" + std::to_string(server.port()));
}

TEST(HttpProxy, the_desktops_settings_route_requests_when_the_environment_names_no_proxy) {
  NoProxyVariables clean;
  TempDir dir;
  auto cert = make_self_signed(dir.path());
  using Ignore = std::optional<std::vector<const char*>>;
  struct Case {
    const char* name;
    const char* mode;  // "manual" with the proxy for `scheme`, or "none"
    const char* scheme;
    Ignore ignore;
    bool through;
  };
  const Case cases[] = {
      {"manual http proxy", "manual", "http", Ignore(std::vector<const char*>{}), true},
      {"manual https proxy", "manual", "https", Ignore(std::vector<const char*>{}), true},
      {"loopback in the default ignore list", "manual", "http", std::nullopt, false},
      {"the host in an ignore list", "manual", "https", Ignore({"example.com", "127.0.0.1"}),
       false},
      {"no proxy", "none", "http", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TinyProxy proxy;
    DesktopProxy desktop;
    if (std::string_view(c.mode) == "manual") desktop.manual(c.scheme, proxy.port(), c.ignore);
    bool tls = std::string_view(c.scheme) == "https";
    LoopbackServer server(tls ? std::optional<TlsFiles>(cert) : std::nullopt);
    server.answer("/m", 200, "ok", "text/plain");
    auto result = fetch(server.origin(c.scheme) + "/m", {.ca_file = cert.cert});
    ASSERT_TRUE(result) << text_of(result);
    if (!c.through) {
      expect_direct(proxy, server);
    } else if (tls) {
      expect_through(proxy, server, "CONNECT 127.0.0.1:" + std::to_string(server.port()));
    } else {
      expect_through(proxy, server, "GET " + server.origin() + "/m");
    }
  }
}

TEST(HttpProxy, no_proxy_sends_its_hosts_direct_whichever_route_named_the_proxy) {
  for (bool from_desktop : {false, true}) {
    SCOPED_TRACE(from_desktop ? "desktop" : "environment");
    NoProxyVariables clean;
    TinyProxy proxy;
    DesktopProxy desktop;
    std::optional<ScopedEnv> env;
    if (from_desktop) {
      desktop.manual("http", proxy.port(), std::vector<const char*>{});
    } else {
      env.emplace("http_proxy", proxy.address());
    }
    ScopedEnv no_proxy("NO_PROXY", "example.com,127.0.0.1");
    LoopbackServer server;
    server.answer("/d", 200, "ok", "text/plain");
    auto result = fetch(server.origin() + "/d");
    ASSERT_TRUE(result) << text_of(result);
    expect_direct(proxy, server);
  }
}

TEST(HttpProxy, basic_credentials_in_the_proxy_address_answer_a_proxy_that_asks) {
  NoProxyVariables clean;
  TinyProxy proxy({.basic_auth = "tester pa55word"});
  LoopbackServer server;
  server.answer("/b", 200, "ok", "text/plain");
  {
    ScopedEnv env("http_proxy", "http://tester:pa55word@127.0.0.1:" + std::to_string(proxy.port()));
    auto result = fetch(server.origin() + "/b");
    ASSERT_TRUE(result) << text_of(result);
    EXPECT_EQ(result->status, 200);
  }
  ScopedEnv env("http_proxy", proxy.address());
  auto refused = fetch(server.origin() + "/b");
  ASSERT_TRUE(refused) << text_of(refused);
  EXPECT_EQ(refused->status, 407);
  EXPECT_EQ(server.seen().size(), 1u);
  // Its credentials never travel on to the server.
  EXPECT_FALSE(server.seen()[0].has_header("Proxy-Authorization"));
}

TEST(HttpProxy, a_proxy_that_refuses_fails_the_request_with_the_transport_text) {
  NoProxyVariables clean;
  TempDir dir;
  auto cert = make_self_signed(dir.path());
  LoopbackServer server(cert);
  std::string url = server.origin("https") + "/auth/login";
  {
    // Nothing listens where the proxy should be.
    ScopedEnv env("https_proxy", "http://127.0.0.1:" + std::to_string(free_loopback_port()));
    auto result = fetch(url, {.ca_file = cert.cert});
    ASSERT_FALSE(result) << text_of(result);
    EXPECT_EQ(net::to_string(result.error()), "error sending request for url (" + url + ")");
  }
  // The proxy answers the tunnel's request with a refusal.
  TinyProxy proxy({.refuse_connect = true});
  DesktopProxy desktop;
  desktop.manual("https", proxy.port(), std::vector<const char*>{});
  auto result = fetch(url, {.ca_file = cert.cert});
  ASSERT_FALSE(result) << text_of(result);
  EXPECT_EQ(net::to_string(result.error()), "error sending request for url (" + url + ")");
  EXPECT_EQ(proxy.requests(),
            std::vector<std::string>{"CONNECT 127.0.0.1:" + std::to_string(server.port())});
  EXPECT_TRUE(server.seen().empty());
}

TEST(HttpProxy, each_redirect_is_routed_by_its_own_address) {
  TempDir dir;
  auto cert = make_self_signed(dir.path());
  struct Case {
    const char* name;
    // The desktop's manual http proxy with localhost going direct, or https_proxy alone.
    bool desktop;
    const char* first;   // scheme and host of the address asked for
    const char* second;  // and of the one it redirects to
    bool first_through;
    bool second_through;
  };
  const Case cases[] = {
      {"proxied, then ignored", true, "http://127.0.0.1", "http://localhost", true, false},
      {"ignored, then proxied", true, "http://localhost", "http://127.0.0.1", false, true},
      {"http, then https with https_proxy only", false, "http://127.0.0.1", "https://127.0.0.1",
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NoProxyVariables clean;
    TinyProxy proxy;
    DesktopProxy desktop;
    std::optional<ScopedEnv> env;
    if (c.desktop) {
      desktop.manual("http", proxy.port(), std::vector<const char*>{"localhost"});
    } else {
      env.emplace("https_proxy", proxy.address());
    }
    const bool tls = std::string_view(c.second).starts_with("https");
    LoopbackServer target(tls ? std::optional<TlsFiles>(cert) : std::nullopt);
    target.answer("/end", 200, "arrived", "text/plain");
    const std::string second = c.second + (":" + std::to_string(target.port())) + "/end";
    LoopbackServer hop;
    hop.on("/hop",
           [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(second, 302); });
    const std::string first = c.first + (":" + std::to_string(hop.port())) + "/hop";

    auto result = fetch(first, {.ca_file = cert.cert});
    ASSERT_TRUE(result) << text_of(result);
    EXPECT_EQ(result->body, "arrived");
    std::vector<std::string> carried;
    if (c.first_through) carried.push_back("GET " + first);
    if (c.second_through)
      carried.push_back(tls ? "CONNECT 127.0.0.1:" + std::to_string(target.port())
                            : "GET " + second);
    EXPECT_EQ(proxy.requests(), carried);
    ASSERT_EQ(hop.seen().size(), 1u);
    EXPECT_EQ(hop.seen()[0].has_header("Via"), c.first_through);
    ASSERT_EQ(target.seen().size(), 1u);
    if (!tls) {
      EXPECT_EQ(target.seen()[0].has_header("Via"), c.second_through);
    }
  }
}

TEST(HttpProxy, a_socks_proxy_from_the_desktop_resolves_the_host_name_itself) {
  NoProxyVariables clean;
  SocksStub socks;
  DesktopProxy desktop;
  desktop.manual("socks", socks.port(), std::vector<const char*>{});
  LoopbackServer server;
  server.answer("/s", 200, "ok", "text/plain");
  // A name only the proxy knows: looked up here, it would fail.
  const std::string authority = "only-the-proxy-knows.test:" + std::to_string(server.port());
  auto result = fetch("http://" + authority + "/s");
  ASSERT_TRUE(result) << text_of(result);
  EXPECT_EQ(result->body, "ok");
  EXPECT_EQ(socks.asked(), std::vector<std::string>{"name " + authority});
}

// GIO hands a PAC script to glib-networking's runner on the session bus, which evaluates it with
// libproxy's JavaScript module; the test brings a bus of its own.
TEST(HttpProxy, a_pac_script_named_in_the_desktops_settings_chooses_the_proxy) {
  NoProxyVariables clean;
  TempDir dir;
  ChildProcess bus(
      "/usr/bin/setpriv",
      {"--pdeathsig", "KILL", "/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"},
      dir.path());
  auto address = bus.line();
  ASSERT_TRUE(address) << "dbus-daemon did not start";
  ScopedEnv session_bus("DBUS_SESSION_BUS_ADDRESS", address);

  TinyProxy proxy;
  LoopbackServer pac_host;
  pac_host.answer("/proxy.pac", 200,
                  "function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:" +
                      std::to_string(proxy.port()) + "; DIRECT\"; }",
                  "application/x-ns-proxy-autoconfig");
  DesktopProxy desktop;
  desktop.automatic(pac_host.origin() + "/proxy.pac");
  LoopbackServer server;
  server.answer("/p", 200, "ok", "text/plain");
  auto result = fetch(server.origin() + "/p");
  ASSERT_TRUE(result) << text_of(result);
  expect_through(proxy, server, "GET " + server.origin() + "/p");
}

// GIO's resolver stays in the client only where it is GNOME's (or the one the user named);
// elsewhere libproxy would load a JavaScript engine into the client for good, so the portal is
// asked, then the helper, and GIO here only when neither is there. Each source names a port of
// its own.
TEST(SystemProxy, each_desktop_is_asked_where_the_answer_costs_the_client_least) {
  NoProxyVariables clean;
  const std::string here = "http://127.0.0.1:1111", from_portal = "http://127.0.0.1:2222",
                    from_helper = "http://127.0.0.1:3333";
  DesktopProxy desktop;
  desktop.manual("http", 1111, std::vector<const char*>{});
  PrivateBus bus;
  std::optional<PortalStandIn> portal(std::in_place, bus.address(),
                                      std::vector<std::string>{from_portal});
  TempDir dir;
  auto helper = dir / "helper";
  std::ofstream(helper) << "#!/bin/sh\necho " << from_helper << "\n";
  std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
  const std::string url = "http://example.com/client/manifest";
  using Env = std::optional<std::string>;
  // The bus announced with the portal on it, found in the runtime folder, without the portal (it
  // has left), or no bus at all.
  enum class Bus { portal, portal_in_runtime_dir, no_portal, none };
  struct Case {
    const char* name;
    Env desktops;
    Env resolver;  // GIO_USE_PROXY_RESOLVER
    Bus bus;
    bool with_helper;
    const std::string& answer;
  };
  // In order: GIO's default resolver is picked once, by the first case (GNOME's), and the portal
  // leaves for good.
  const Case cases[] = {
      {"GNOME reads its settings here", "ubuntu:GNOME", {}, Bus::portal, true, here},
      {"a resolver the user names is GIO's here", "KDE", "gnome", Bus::portal, true, here},
      {"KDE asks the portal", "KDE", {}, Bus::portal, true, from_portal},
      {"the bus in the runtime folder", {}, {}, Bus::portal_in_runtime_dir, true, from_portal},
      {"a bus without a portal: the helper", "XFCE", {}, Bus::no_portal, true, from_helper},
      {"no bus: the helper", {}, {}, Bus::none, true, from_helper},
      {"neither: GIO here", {}, {}, Bus::none, false, here},
  };
  TempDir no_bus;
  size_t portal_asked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv desktops("XDG_CURRENT_DESKTOP", c.desktops);
    ScopedEnv resolver("GIO_USE_PROXY_RESOLVER", c.resolver);
    const bool announced = c.bus == Bus::portal || c.bus == Bus::no_portal;
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", announced ? Env(bus.address()) : std::nullopt);
    ScopedEnv runtime(
        "XDG_RUNTIME_DIR",
        (c.bus == Bus::portal_in_runtime_dir ? bus.folder() : no_bus.path()).string());
    if (c.bus == Bus::no_portal || c.bus == Bus::none) portal.reset();
    auto answer = net::system_proxies(url, c.with_helper ? helper : std::filesystem::path());
    ASSERT_TRUE(answer);
    ASSERT_FALSE(answer->empty());
    EXPECT_EQ(answer->front(), c.answer);
    if (portal) {
      EXPECT_EQ(portal->asked().size(), portal_asked + (c.answer == from_portal ? 1 : 0));
      portal_asked = portal->asked().size();
    }
  }
}

TEST(SystemProxy, the_portals_answer_routes_the_request) {
  NoProxyVariables clean;
  PrivateBus bus;
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  ScopedEnv desktops("XDG_CURRENT_DESKTOP", "KDE");
  ScopedEnv resolver("GIO_USE_PROXY_RESOLVER", std::nullopt);
  TinyProxy proxy;
  PortalStandIn portal(bus.address(), {proxy.address(), "direct://"});
  LoopbackServer server;
  server.answer("/k", 200, "ok", "text/plain");
  auto result = fetch(server.origin() + "/k");
  ASSERT_TRUE(result) << text_of(result);
  expect_through(proxy, server, "GET " + server.origin() + "/k");
  EXPECT_EQ(portal.asked(), std::vector<std::string>{server.origin() + "/k"});
}

// The helper program prints GIO's answer for the address it reads; whatever else a helper does is
// no answer, and one that does not finish is ended.
TEST(SystemProxy, the_helper_answers_with_gios_list_or_not_at_all) {
  // GNOME's settings in a key file, which the helper's own GIO reads.
  TempDir dir;
  std::filesystem::create_directories(dir / "glib-2.0/settings");
  std::ofstream(dir / "glib-2.0/settings/keyfile")
      << "[system/proxy]\nmode='manual'\n[system/proxy/http]\nhost='127.0.0.1'\nport=4444\n";
  ScopedEnv backend("GSETTINGS_BACKEND", "keyfile");
  ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  auto endless = dir / "endless";
  std::ofstream(endless) << "#!/bin/sh\nexec sleep 600\n";
  std::filesystem::permissions(endless, std::filesystem::perms::owner_all);
  struct Case {
    const char* name;
    std::filesystem::path helper;
    std::string url;
    std::chrono::milliseconds bound;
    std::optional<net::ProxyList> answer;
  };
  const Case cases[] = {
      {"the helper", ORVANE_PROXY_LOOKUP_BIN, "http://example.com/", 60s,
       net::ProxyList{"http://127.0.0.1:4444"}},
      {"GIO's direct answer", ORVANE_PROXY_LOOKUP_BIN, "http://localhost/", 60s,
       net::ProxyList{"direct://"}},
      // The address arrives on standard input, never on a command line other users can read.
      {"what the helper reads", "/bin/cat", "https://example.com/p?signature=s3cr3t", 60s,
       net::ProxyList{"https://example.com/p?signature=s3cr3t"}},
      {"a failure", "/bin/false", "http://example.com/", 60s, std::nullopt},
      {"no such program", dir / "missing", "http://example.com/", 60s, std::nullopt},
      {"no end", endless, "http://example.com/", 1s, std::nullopt},
      {"no end of output", "/usr/bin/yes", "http://example.com/", 60s, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(net::helper_proxies(c.helper, c.url, c.bound), c.answer);
  }
}
