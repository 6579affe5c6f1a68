// An HTTP or HTTPS server on 127.0.0.1 in its own thread for the tests and benchmarks: it records
// what it receives and answers from handlers the test sets, or serves routes of the test's own.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// A certificate and its private key, as PEM files, for a server that speaks TLS.
struct TlsFiles {
  std::string cert;
  std::string key;
};

// Started in the constructor on a port of its own (an exception when it does not start within 10
// s), stopped and joined in the destructor. Every request is recorded before the handler for its
// path runs; handlers may be added while the server runs.
class LoopbackServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  using Routes = std::function<void(httplib::Server&)>;

  explicit LoopbackServer(const std::optional<TlsFiles>& tls = std::nullopt)
      : LoopbackServer(nullptr, tls) {}
  // Serves the routes that mount adds (it may also change the server's settings) instead of
  // recording requests.
  explicit LoopbackServer(const Routes& mount, const std::optional<TlsFiles>& tls = std::nullopt)
      : server_(make_server(tls)) {
    server_->set_keep_alive_max_count(100000);
    server_->set_keep_alive_timeout(60);
    server_->set_tcp_nodelay(true);
    if (mount) {
      mount(*server_);
    } else {
      record_everything();
    }
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("no loopback port");
    thread_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
    // stop() does nothing until the server runs, and the destructor would then wait for ever.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running()) {
      if (std::chrono::steady_clock::now() > until) {
        // Left to the process: its thread may still start on it.
        thread_.detach();
        [[maybe_unused]] httplib::Server* left_to_the_process = server_.release();
        throw std::runtime_error("the loopback server on port " + std::to_string(port_) +
                                 " did not start within 10 s");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~LoopbackServer() {
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    let_go_.notify_all();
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
  void answer(const std::string& path, int status, const std::string& body,
              const std::string& type = "application/json") {
    on(path, [status, body, type](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, type.c_str());
    });
  }

  // Requests to path are recorded and then get no answer, as from a platform that has stopped
  // answering, until release() or the end of the server.
  void hold(const std::string& path) {
    on(path, [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock guard(lock_);
      const auto round = releases_;
      let_go_.wait(guard, [&] { return releases_ != round || stopping_; });
      res.status = 503;
    });
  }
  // Lets the requests held so far go, each with a 503; a held request occupies one of the
  // server's few threads.
  void release() {
    {
      std::lock_guard guard(lock_);
      ++releases_;
    }
    let_go_.notify_all();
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
  // An httplib::SSLServer when tls is given; one file per system, as Windows' build of the
  // library has no TLS.
  static std::unique_ptr<httplib::Server> make_server(const std::optional<TlsFiles>& tls);

  // Catch-all routes, so a request's body has been read when it is recorded.
  void record_everything() {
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
  }

  std::unique_ptr<httplib::Server> server_;
  mutable std::mutex lock_;
  std::vector<Seen> seen_;
  std::map<std::string, Handler> handlers_;
  std::condition_variable let_go_;
  std::uint64_t releases_ = 0;
  bool stopping_ = false;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace orvane::testing
