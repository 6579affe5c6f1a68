// Loopback servers and helpers for the network tests: a cpp-httplib server on 127.0.0.1 in its own
// thread that records what it receives, sockets that refuse or never answer, a self-signed
// certificate (Linux), and a way to run a coroutine to its end.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_future.hpp>

#include "support/system.hpp"

namespace orvane::testing {

// What the server saw of one request.
struct Seen {
  std::string method;
  std::string path;  // as sent, before any normalisation
  httplib::Headers headers;
  std::string body;
  int remote_port = 0;  // one per TCP connection
  std::chrono::steady_clock::time_point at;

  bool has_header(const std::string& name) const { return headers.count(name) != 0; }
  std::string header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

// Started in the constructor, stopped and joined in the destructor. Every request is recorded
// before the handler for its path runs; handlers may be added while the server runs.
class LoopbackServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit LoopbackServer(std::unique_ptr<httplib::Server> server = nullptr)
      : LoopbackServer(std::move(server), nullptr) {}
  // Serves the routes that mount adds instead of recording requests.
  explicit LoopbackServer(std::function<void(httplib::Server&)> mount)
      : LoopbackServer(nullptr, std::move(mount)) {}

  LoopbackServer(std::unique_ptr<httplib::Server> server,
                 std::function<void(httplib::Server&)> mount)
      : server_(server ? std::move(server) : std::make_unique<httplib::Server>()) {
    server_->set_keep_alive_max_count(100000);
    server_->set_keep_alive_timeout(60);
    server_->set_tcp_nodelay(true);
    if (mount) {
      mount(*server_);
      listen();
      return;
    }
    // Catch-all routes, so a request's body has been read when it is recorded.
    auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
      Handler handler;
      {
        std::lock_guard guard(lock_);
        seen_.push_back({req.method, req.target, req.headers, req.body, req.remote_port,
                         std::chrono::steady_clock::now()});
        auto found = handlers_.find(req.path);
        if (found != handlers_.end()) handler = found->second;
      }
      if (handler)
        handler(req, res);
      else
        res.status = 404;
    };
    server_->Get(".*", dispatch);
    server_->Post(".*", dispatch);
    server_->Put(".*", dispatch);
    server_->Delete(".*", dispatch);
    listen();
  }
  ~LoopbackServer() {
    server_->stop();
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Any method; path without the query.
  void on(const std::string& path, Handler handler) {
    std::lock_guard guard(lock_);
    handlers_[path] = std::move(handler);
  }
  // A fixed answer.
  void answer(const std::string& path, int status, std::string body,
              std::string type = "application/json") {
    on(path, [status, body, type](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, type.c_str());
    });
  }

  int port() const { return port_; }
  std::string origin(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_);
  }
  std::vector<Seen> seen() const {
    std::lock_guard guard(lock_);
    return seen_;
  }
  std::size_t connections() const {
    std::set<int> ports;
    for (const auto& s : seen()) ports.insert(s.remote_port);
    return ports.size();
  }
  // Waits until at least count requests arrived; false after timeout.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (seen().size() < count) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  void listen() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("no loopback port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::unique_ptr<httplib::Server> server_;
  mutable std::mutex lock_;
  std::vector<Seen> seen_;
  std::map<std::string, Handler> handlers_;
  int port_ = 0;
  std::thread thread_;
};

// A listening socket that is never accepted from: connections complete in the kernel's backlog
// and then hear nothing.
class SilentSocket {
 public:
  SilentSocket() : acceptor_(context_, {asio::ip::address_v4::loopback(), 0}) {}
  int port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context context_;
  asio::ip::tcp::acceptor acceptor_;
};

// A loopback port on which nothing listens.
inline int refused_port() {
  int port = 0;
  {
    SilentSocket probe;
    port = probe.port();
  }
  return port;
}

// A self-signed certificate for 127.0.0.1 made by the openssl tool: cert.pem is both the
// server's certificate and the only root the client needs to trust it.
struct SelfSigned {
  std::string cert;
  std::string key;
};
inline SelfSigned make_self_signed(const std::filesystem::path& dir) {
  SelfSigned out{(dir / "cert.pem").string(), (dir / "key.pem").string()};
  std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
      " -keyout '" +
      out.key + "' -out '" + out.cert + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
  return out;
}

// Runs a coroutine on a private io_context until it ends and returns its value.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context context;
  std::future<T> result = asio::co_spawn(context, std::move(task), asio::use_future);
  context.run();
  return result.get();
}

}  // namespace orvane::testing
