// HTTP client over libcurl: one multi handle (one connection pool) driven by one I/O thread,
// awaited from Asio coroutines.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

namespace orvane::net {

enum class ErrorKind {
  builder,    // the request could not be built (bad address, header value not allowed)
  send,       // no response: lookup, connect, TLS, connection lost, time bound
  redirect,   // a redirect could not be followed
  body,       // the body could not be read to its end
  decode,     // the body is not what the caller expected
  too_large,  // the body passed the request's max_body
  stalled,    // less than the request's min_rate arrived in its window
  timed_out,  // the request's deadline passed before it ended
};

struct Error {
  ErrorKind kind;
  std::string url;  // the request address when the text names it, else empty
  // too_large: the cap in bytes; stalled: the window in seconds; timed_out: the deadline in
  // seconds, rounded up
  std::uint64_t limit = 0;
};

// The texts users see:
//   builder    "builder error", or "builder error for url (<url>)" when url is set
//   send       "error sending request for url (<url>)"
//   redirect   "error following redirect for url (<url>)"
//   body       "request or response body error"
//   decode     "error decoding response body"
//   too_large  "response body too large: more than <limit> bytes"
//   stalled    "download stalled: nothing received for <limit> s"
//   timed_out  "download timed out: not finished within <limit> s"
std::string to_string(const Error& error);

using Headers = std::vector<std::pair<std::string, std::string>>;

// A request that moves slower than `bytes` per `window` for a whole window, before or after the
// headers, ends. The speed is libcurl's: averaged over the last few seconds.
struct MinRate {
  std::uint64_t bytes;
  std::chrono::seconds window;
};

// A request still going `base` after it was sent, plus a second for every `bytes_per_second`
// bytes of its response body, ends. The body counts at its announced length, or at what arrived
// when that is more, never above max_body; redirects count in the time.
struct Deadline {
  std::chrono::milliseconds base;
  std::uint64_t bytes_per_second = 0;  // 0: the base alone
};

struct Request {
  std::string method = "GET";
  std::string url;
  // Names in lower case. A value holding a control character or a line break is a builder error.
  Headers headers;
  std::optional<std::string> body;
  // The value of the `authorization` header. Never logged, and not sent on after a redirect to
  // another host, port or scheme.
  std::optional<std::string> authorization;
  // Bounds for this request; unset fields take the client's defaults.
  std::optional<std::chrono::milliseconds> total_timeout;  // 0: none
  // Ends the request with `stalled` when it moves slower than this once connected.
  std::optional<MinRate> min_rate;
  // Ends the request with `timed_out` when it passes.
  std::optional<Deadline> deadline;
  // A body past this many bytes is not read further: the response comes back with a body_error
  // of kind too_large. Unset: the client's max_body.
  std::optional<std::uint64_t> max_body;
};

struct Response {
  long status = 0;
  Headers headers;  // names in lower case, of the last response when redirects were followed
  std::string body;
  // Set (kind body) when the status and headers arrived but the body could not be read to its
  // end; body then holds what did arrive. Time bounds that end the body land here too.
  std::optional<Error> body_error;
};

struct Options {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};  // 0: none
  std::string user_agent;                           // empty: no user-agent header
  // Trusted roots: empty means the system's; a PEM file replaces them (tests use their own CA).
  std::string ca_file;
  // Largest response body read, for requests that set no max_body of their own.
  std::uint64_t max_body = 8ull << 20;
};

// A handle; copies share one client and its connection pool. Safe to use from any thread.
// Only http and https are spoken, TLS peers are verified, curl's own `accept: */*` is sent,
// nothing else is added. Redirects (301, 302, 303, 307, 308) are followed, at most 10 and never
// from https to http; a 303 continues as GET (HEAD stays HEAD) and a 301 or 302 turns a POST into
// a GET, dropping the body; 307 and 308 keep both. Each request, and each redirect on its own
// address, goes through the proxy that curl's environment variables name, else the one the
// system's settings give (net/proxy.hpp); a proxy that fails fails the request as `send`.
class HttpClient {
 public:
  static std::expected<HttpClient, std::string> create(Options options = {});

  // Sends one request; completes on the awaiting coroutine's executor. Deciding its proxy may hold
  // the calling thread while the system runs a PAC script or detects one: await it on the async
  // runtime, never on the UI thread. Fails with builder, send (a connection that could not be
  // set up within connect_timeout included), redirect, stalled or timed_out; a body that breaks
  // after the headers, or passes max_body, is a Response with body_error.
  asio::awaitable<std::expected<Response, Error>> send(Request request) const;

  // Decides the proxy for requests to url's scheme, host and port ahead of the first of them, so
  // that it does not wait for the system's answer (which may mean starting a helper program).
  // Holds the calling thread as send() may.
  void decide_proxy(const std::string& url) const;

  // Stops the I/O thread and joins it; the requests still out are abandoned (their awaiting
  // coroutines are destroyed, never resumed) and later ones fail at once with `send`. Call it once
  // the runtime those coroutines run on has stopped running tasks, and before it is destroyed:
  // completions are posted into it. Any thread but the I/O thread.
  void stop() const;

 private:
  struct Pool;
  explicit HttpClient(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<Pool> pool_;
};

// 200 to 299.
constexpr bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// "OK", "Not Found", … for the registered codes; "<unknown status code>" for any other.
std::string_view reason_phrase(long status);
// "404 Not Found"
std::string status_text(long status);

}  // namespace orvane::net
