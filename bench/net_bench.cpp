// The platform client's benchmarks against a loopback TLS platform in a child process:
//   1. 100 heartbeats of the real loop at scaled time: TCP connections, TLS handshakes, client CPU
//   2. a sign-in round trip through the client beside the curl command doing the same POST
//   3. the client's resident memory after 10 fast beats, after 10,000 and after 20,000
//   4. the heartbeat's CPU with the support log off, on (as the client keeps it) and with debug
//      records, in alternating rounds against one server
// Figures are printed, never judged here.
//   orvane-bench-net [--beats N]
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <httplib.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "api.hpp"
#include "app_state.hpp"
#include "log/log.hpp"
#include "maintenance.hpp"
#include "process_stats.hpp"
#include "session.hpp"
#include "shell/app.hpp"
#include "support/loopback_server.hpp"

namespace {

using orvane::bench::rss_kib;

using namespace orvane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string manifest_json =
    R"({"latestVersion":"0.1.0","minVersion":"0.1.0","downloadUrl":"","notes":"",)"
    R"("maintenance":false,"announcement":"","heartbeatSec":0})";

struct Certificate {
  std::string cert;
  std::string key;
};

Certificate make_certificate(const std::filesystem::path& dir) {
  Certificate out{(dir / "cert.pem").string(), (dir / "key.pem").string()};
  std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      out.key + "' -out '" + out.cert + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "openssl could not make a certificate\n");
    std::exit(1);
  }
  return out;
}

// A TLS platform in a child process, forked before the client starts any thread. It answers the
// sign-in and the heartbeat, and on SIGTERM writes "connections handshakes resumed" to a pipe.
class ServerProcess {
 public:
  explicit ServerProcess(const Certificate& cert) {
    int port_pipe[2], stats_pipe[2];
    if (pipe(port_pipe) != 0 || pipe(stats_pipe) != 0) std::exit(1);
    pid_ = fork();
    if (pid_ == 0) {
      close(port_pipe[0]);
      close(stats_pipe[0]);
      serve(cert, port_pipe[1], stats_pipe[1]);
      _exit(0);
    }
    close(port_pipe[1]);
    close(stats_pipe[1]);
    stats_fd_ = stats_pipe[0];
    if (read(port_pipe[0], &port_, sizeof port_) != sizeof port_) std::exit(1);
    close(port_pipe[0]);
  }

  int port() const { return port_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_) + "/api"; }

  // Stops the server; its counts.
  struct Stats {
    long connections = 0;
    long handshakes = 0;
    long resumed = 0;
  };
  Stats stop() {
    kill(pid_, SIGTERM);
    Stats stats;
    char text[128] = {};
    if (read(stats_fd_, text, sizeof text - 1) > 0)
      std::sscanf(text, "%ld %ld %ld", &stats.connections, &stats.handshakes, &stats.resumed);
    waitpid(pid_, nullptr, 0);
    close(stats_fd_);
    return stats;
  }

 private:
  static void serve(const Certificate& cert, int port_fd, int stats_fd) {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);

    SSL_CTX* context = nullptr;
    std::mutex lock;
    std::set<int> ports;
    auto count = [&](const httplib::Request& req) {
      std::lock_guard guard(lock);
      ports.insert(req.remote_port);
    };
    testing::LoopbackServer server(
        [&](httplib::Server& routes) {
          context = dynamic_cast<httplib::SSLServer&>(routes).ssl_context();
          routes.set_keep_alive_max_count(1'000'000);
          // Short, so that stopping does not wait long on a connection the client still holds.
          routes.set_keep_alive_timeout(2);
          routes.Post(
              "/api/client/heartbeat", [&](const httplib::Request& req, httplib::Response& res) {
                count(req);
                res.set_content(R"({"manifest":)" + manifest_json + "}", "application/json");
              });
          routes.Post("/api/auth/login", [&](const httplib::Request& req, httplib::Response& res) {
            count(req);
            res.set_content(
                R"({"accessToken":"bench-token","user":{"id":"1","username":"demo","role":"user"}})",
                "application/json");
          });
        },
        testing::TlsFiles{cert.cert, cert.key});
    int port = server.port();
    if (write(port_fd, &port, sizeof port) != sizeof port) _exit(1);

    // The client is done when the signal comes: its counts are final.
    int signal = 0;
    sigwait(&term, &signal);
    std::string stats;
    {
      std::lock_guard guard(lock);
      stats = std::to_string(ports.size()) + " " + std::to_string(SSL_CTX_sess_accept(context)) +
              " " + std::to_string(SSL_CTX_sess_hits(context));
    }
    if (write(stats_fd, stats.data(), stats.size()) < 0) _exit(1);
  }

  pid_t pid_ = -1;
  int port_ = 0;
  int stats_fd_ = -1;
};

// A window-less host that only counts manifest-update events; keeps nothing per event.
class CountingHost : public shell::Host {
 public:
  void post(std::function<void()> task) override { task(); }
  bool emit(const std::string& event, const std::string&) override {
    if (event == "manifest-update") {
      std::lock_guard guard(lock_);
      ++beats_;
      changed_.notify_all();
    }
    return true;
  }
  bool focus(std::string_view, std::string_view) override { return false; }
  void wait_for(long beats) {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return beats_ >= beats; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  long beats_ = 0;
};

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The real heartbeat loop on a runtime of its own, signed in, against the server.
struct Beating {
  Beating(const ServerProcess& server, const Certificate& cert,
          std::chrono::steady_clock::duration unit)
      : host(std::make_shared<CountingHost>()), app(host, "bench.net", 2) {
    net::Options options;
    options.ca_file = cert.cert;
    app.manage(std::make_shared<AppState>(server.base(), *net::HttpClient::create(options), "0.1.0",
                                          Session{"bench-token", "demo", "user"}));
    asio::co_spawn(app.executor(), heartbeat_loop(app, unit), asio::detached);
  }
  ~Beating() { app.shutdown(); }

  std::shared_ptr<CountingHost> host;
  shell::App app;
};

// Client CPU per beat over beats heartbeats of the real loop, after one beat to settle.
double cpu_ms_per_beat(const ServerProcess& server, const Certificate& cert, long beats) {
  Beating loop(server, cert, 1ms);
  loop.host->wait_for(1);
  const double cpu = cpu_seconds();
  loop.host->wait_for(1 + beats);
  return (cpu_seconds() - cpu) * 1000 / static_cast<double>(beats);
}

template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context context;
  auto result = asio::co_spawn(context, std::move(task), asio::use_future);
  context.run();
  return result.get();
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  long beats = 100;
  if (argc == 3 && std::string(argv[1]) == "--beats") beats = std::atol(argv[2]);

  char dir_template[] = "/tmp/orvane-bench-net-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return 1;
  std::filesystem::path dir = dir_template;
  Certificate cert = make_certificate(dir);
  // Every server is forked before the client has a thread.
  ServerProcess beat_server(cert), login_server(cert), memory_server(cert), log_server(cert);

  {
    double used = 0, wall = 0;
    {
      Beating loop(beat_server, cert, 1ms);  // 5 ms between beats
      loop.host->wait_for(1);
      double cpu = cpu_seconds();
      auto start = Clock::now();
      loop.host->wait_for(1 + beats);
      used = cpu_seconds() - cpu;
      wall = ms_since(start);
    }
    auto stats = beat_server.stop();
    std::printf(
        "heartbeats: %ld beats over TLS: %ld TCP connection(s), %ld TLS handshake(s) "
        "(%ld resumed); client CPU %.3f ms per beat (%.0f ms wall)\n",
        beats + 1, stats.connections, stats.handshakes, stats.resumed,
        used * 1000 / static_cast<double>(beats), wall);
  }

  {
    auto client = std::make_optional(*net::HttpClient::create(net::Options{.ca_file = cert.cert}));
    const int rounds = 50;
    auto start = Clock::now();
    auto first = run(api::Client(*client, login_server.base()).post_login("demo", "demo123"));
    double cold = ms_since(start);
    start = Clock::now();
    for (int i = 0; i < rounds; ++i)
      run(api::Client(*client, login_server.base()).post_login("demo", "demo123"));
    double warm = ms_since(start) / rounds;

    std::string curl = "curl -s -o /dev/null --cacert '" + cert.cert +
                       "' -H 'content-type: application/json' "
                       "-d '{\"password\":\"demo123\",\"username\":\"demo\"}' " +
                       login_server.base() + "/auth/login";
    const int curl_rounds = 20;
    start = Clock::now();
    for (int i = 0; i < curl_rounds; ++i)
      if (std::system(curl.c_str()) != 0) std::fprintf(stderr, "curl failed\n");
    double by_curl = ms_since(start) / curl_rounds;
    client.reset();
    login_server.stop();
    std::printf(
        "sign-in round trip: client %.3f ms first (new TLS connection), %.3f ms after; "
        "curl command %.3f ms; curl / client: %.1fx first, %.1fx after%s\n",
        cold, warm, by_curl, by_curl / cold, by_curl / warm, first ? "" : " (login FAILED)");
  }

  {
    long after_10 = 0, after_10k = 0, after_20k = 0;
    double wall = 0;
    {
      Beating loop(memory_server, cert, 10us);  // 50 µs between beats: as fast as answers come
      loop.host->wait_for(10);
      after_10 = rss_kib();
      auto start = Clock::now();
      loop.host->wait_for(10'010);
      after_10k = rss_kib();
      wall = ms_since(start);
      loop.host->wait_for(20'010);
      after_20k = rss_kib();
    }
    auto stats = memory_server.stop();
    std::printf(
        "memory: RSS %ld KiB after 10 beats, %ld KiB after 10,000 (%+ld), %ld KiB after "
        "20,000 (%+ld); %.0f beats/s; %ld connection(s)\n",
        after_10, after_10k, after_10k - after_10, after_20k, after_20k - after_10k,
        10'000 / (wall / 1000), stats.connections);
  }

  {
    // Rounds alternate so that a slower stretch of the machine falls on every setting alike.
    const int rounds = 5;
    double off = 0, on = 0, debug = 0;
    for (int round = 0; round < rounds; ++round) {
      off += cpu_ms_per_beat(log_server, cert, beats);
      log::open({.folder = dir / "log"});
      on += cpu_ms_per_beat(log_server, cert, beats);
      log::close();
      log::open({.folder = dir / "log", .debug = true});
      debug += cpu_ms_per_beat(log_server, cert, beats);
      log::close();
    }
    log_server.stop();
    std::printf(
        "support log: client CPU per beat %.3f ms with the log off, %.3f ms on (%+.1f %%), "
        "%.3f ms with a debug line per request (%+.1f %%); %d rounds of %ld beats each\n",
        off / rounds, on / rounds, (on / off - 1) * 100, debug / rounds, (debug / off - 1) * 100,
        rounds, beats);
  }

  std::filesystem::remove_all(dir);
  return 0;
}
