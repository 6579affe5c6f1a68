// HTTP client over libcurl: one multi handle (one connection pool) driven by one I/O thread,
// awaited from Asio coroutines.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

namespace orvane::net {

enum class ErrorKind {
  builder,   // the request could not be built (bad address, header value not allowed)
  send,      // no response: lookup, connect, TLS, connection lost, time bound
  redirect,  // a redirect could not be followed
  body,      // the body could not be read to its end
  decode,    // the body is not what the caller expected
  too_large, // the body passed the request's size cap
  stalled,   // nothing arrived for the request's stall bound
};

struct Error {
  ErrorKind kind;
  std::string url;  // the request address when the text names it, else empty
};

// "builder error", "error sending request for url (…)", … exactly as users see them.
std::string to_string(const Error& error);

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;  // names in lower case
  std::optional<std::string> body;
  // The value of an `authorization` header is never logged, and is dropped on a redirect to
  // another host.
  std::optional<std::string> authorization;
  // Bounds for this request; unset fields take the client's defaults.
  std::optional<std::chrono::seconds> stall_after;  // abort when nothing arrives this long
  std::optional<std::uint64_t> max_body;            // abort past this many body bytes
};

struct Response {
  long status = 0;
  Headers headers;  // names in lower case
  std::string body;
  // Set when the status and headers arrived but the body could not be read to its end.
  std::optional<Error> body_error;
};

struct Options {
  std::chrono::seconds connect_timeout{10};
  std::chrono::seconds total_timeout{30};  // 0: none
  std::string user_agent;                  // empty: no user-agent header
  std::string ca_file;                     // extra trusted roots (tests); empty: system roots only
};

// A handle; copies share one client and its connection pool. Safe to use from any thread.
class HttpClient {
 public:
  static std::expected<HttpClient, std::string> create(Options options = {});

  // Sends one request and completes on the awaiting coroutine's executor.
  asio::awaitable<std::expected<Response, Error>> send(Request request) const;

 private:
  struct Pool;
  std::shared_ptr<Pool> pool_;
};

// "OK", "Not Found", … for the registered codes; "<unknown status code>" for any other.
std::string_view reason_phrase(long status);
// "404 Not Found"
std::string status_text(long status);

}  // namespace orvane::net
