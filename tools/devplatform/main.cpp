// orvane-devplatform: the platform's API on 127.0.0.1 for running and testing the client.
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "devplatform/platform.hpp"
#include "devplatform/update_host.hpp"

namespace {

// Goes to stdout with exit status 0 for --help, and to stderr with status 2 for arguments that
// cannot be used. The port defaults quoted here are written out by hand, so they change together
// with the initial values of port and update_port in main.
constexpr const char* usage =
    "usage: orvane-devplatform [--port N] [--manifest FILE] [--auto-approve]\n"
    "                          [--token-ttl SECONDS]\n"
    "                          [--update-keys DIR --update-root DIR [--update-port N]]\n"
    "  --port N             port on 127.0.0.1 (default 8787; 0 picks a free one)\n"
    "  --manifest FILE      client manifest, reread when it changes (default: the sample)\n"
    "  --auto-approve       new accounts may sign in at once\n"
    "  --token-ttl SECONDS  access tokens expire after this long (default: never)\n"
    "  --update-keys DIR    serve the update host over HTTPS with DIR's server.pem and server.key\n"
    "  --update-root DIR    the update host's latest.json and packages\n"
    "  --update-port N      the update host's port on 127.0.0.1 (default 8788)\n";

// The whole text must be one non-negative decimal number: "8787" passes, while "", "80x" and "-1"
// fail. out is written even on failure, so callers pass a scratch variable and copy it once every
// check has passed. The upper limit for ports is the caller's to test.
bool parse_number(const char* text, long& out) {
  char* end = nullptr;
  out = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && out >= 0;
}

// ": address already in use" for the errno a failed bind left, or nothing when it left none.
std::string reason(int error) {
  if (error == 0) return "";
  std::string text = std::generic_category().message(error);
  // tolower is undefined for negative values, and plain char may be signed, hence the cast to
  // unsigned char first.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return ": " + text;
}

}  // namespace

int main(int argc, char** argv) {
  long port = 8787;
  long update_port = 8788;
  std::string update_keys, update_root;
  orvane::devplatform::PlatformOptions options;
  options.manifest_file = ORVANE_DEVPLATFORM_MANIFEST;
  // An option whose value is missing or out of range fails its own condition and falls through to
  // the last branch, so a trailing "--port" or "--port 70000" prints the usage and exits with 2.
  // When an option is repeated, the last one wins.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    long number = 0;
    if (arg == "--port" && has_value && parse_number(argv[i + 1], number) && number <= 65535) {
      port = number;
      ++i;
    } else if (arg == "--manifest" && has_value) {
      options.manifest_file = argv[++i];
    } else if (arg == "--update-keys" && has_value) {
      update_keys = argv[++i];
    } else if (arg == "--update-root" && has_value) {
      update_root = argv[++i];
    } else if (arg == "--update-port" && has_value && parse_number(argv[i + 1], number) &&
               number <= 65535) {
      update_port = number;
      ++i;
    } else if (arg == "--auto-approve") {
      options.auto_approve = true;
    } else if (arg == "--token-ttl" && has_value && parse_number(argv[i + 1], number)) {
      options.token_ttl = std::chrono::seconds(number);
      ++i;
    } else {
      std::fputs(usage, arg == "--help" ? stdout : stderr);
      return arg == "--help" ? 0 : 2;
    }
  }

  // SIGINT and SIGTERM are taken by a thread of their own, which stops the server cleanly.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Threads inherit the signal mask, so this has to come before any thread is started. A thread
  // with these signals unblocked could receive one, and the default action would end the process
  // before sigwait saw it.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Declared before the server so that it is destroyed after it: the handlers that mount registers
  // keep a pointer to this object.
  orvane::devplatform::Platform platform(options);
  httplib::Server server;
  server.set_keep_alive_max_count(100000);
  // Headers and body go out in separate writes; without this each answer waits on a delayed ACK.
  server.set_tcp_nodelay(true);
  server.set_keep_alive_timeout(120);
  platform.mount(server);
  // Only the method, path and status are logged. Bodies carry passwords and access tokens, so keep
  // them out of this line.
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::fprintf(stderr, "%s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
  });

  // cpp-httplib sets SO_REUSEPORT by default, which lets a second platform share a taken port and
  // split its connections with whatever listens there.
  server.set_socket_options([](socket_t sock) {
    // SO_REUSEADDR lets a restarted platform bind its port again while connections of the previous
    // run are still in TIME_WAIT.
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Cleared so that a value left by an earlier call is not reported as the reason for a failed
  // bind.
  errno = 0;
  // The two calls report differently: bind_to_any_port returns the port it picked, bind_to_port
  // only success or failure. Both are brought to one form, the real port or a value that is not
  // positive, so --port 8787 gives 8787 or -1.
  int bound =
      port == 0 ? server.bind_to_any_port("127.0.0.1")
                : (server.bind_to_port("127.0.0.1", static_cast<int>(port)) ? static_cast<int>(port)
                                                                            : -1);
  // Copied at once, because later library calls may overwrite errno.
  const int bind_error = errno;
  if (bound <= 0) {
    std::fprintf(stderr, "orvane-devplatform: cannot listen on 127.0.0.1:%ld%s\n", port,
                 reason(bind_error).c_str());
    return 1;
  }

  std::unique_ptr<orvane::devplatform::UpdateHost> update_host;
  // The two directories are only useful together, so giving just one is a usage error.
  // --update-port on its own starts nothing.
  if (!update_keys.empty() || !update_root.empty()) {
    if (update_keys.empty() || update_root.empty()) {
      std::fputs(usage, stderr);
      return 2;
    }
    auto started = orvane::devplatform::start_update_host({.cert_file = update_keys + "/server.pem",
                                                           .key_file = update_keys + "/server.key",
                                                           .root = update_root,
                                                           .port = static_cast<int>(update_port),
                                                           .log_requests = true});
    if (!started) {
      std::fprintf(stderr, "orvane-devplatform: update host: %s\n", started.error().c_str());
      return 1;
    }
    // Moved to the outer pointer because started ends with this block, while the host has to stay
    // up until main returns.
    update_host = std::move(*started);
  }

  // Waits for one blocked signal, then server.stop() makes listen_after_bind return, and main ends
  // normally with its destructors run.
  std::thread stopper([&] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    server.stop();
  });
  // Detached rather than joined: if listening ended without a signal, a join would wait in sigwait
  // forever.
  stopper.detach();

  // Prints bound, not port, since with --port 0 only bound holds the port actually in use.
  std::printf("listening on http://127.0.0.1:%d/api\n", bound);
  std::printf("demo account: %s / %s\n", options.demo_username.c_str(),
              options.demo_password.c_str());
  std::printf("manifest: %s%s\n", options.manifest_file.c_str(),
              options.auto_approve ? "; new accounts approved at once" : "");
  if (update_host)
    std::printf("update host: %s/download/latest.json (from %s)\n", update_host->origin().c_str(),
                update_root.c_str());
  // stdout is fully buffered when it is a pipe, and the next call blocks, so without the flush a
  // program waiting for these lines would not see them.
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
