// The HTTP client: request building, the redirects it follows itself, the I/O thread that drives
// libcurl, failure classification.
#include "net/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

#include "log/log.hpp"
#include "net/proxy.hpp"
#include "net/system_curl.hpp"
#include "net/url.hpp"
#include "os/ascii.hpp"
#include "os/memory.hpp"

namespace orvane::net {

std::string to_string(const Error& error) {
  auto with_url = [&](const std::string& phrase) {
    return error.url.empty() ? phrase : phrase + " for url (" + error.url + ")";
  };
  switch (error.kind) {
    case ErrorKind::builder:
      return with_url("builder error");
    case ErrorKind::send:
      return with_url("error sending request");
    case ErrorKind::redirect:
      return with_url("error following redirect");
    case ErrorKind::body:
      return "request or response body error";
    case ErrorKind::decode:
      return "error decoding response body";
    case ErrorKind::too_large:
      return "response body too large: more than " + std::to_string(error.limit) + " bytes";
    case ErrorKind::stalled:
      return "download stalled: nothing received for " + std::to_string(error.limit) + " s";
    case ErrorKind::timed_out:
      return "download timed out: not finished within " + std::to_string(error.limit) + " s";
  }
  return "error sending request";
}

namespace {

using Result = std::expected<Response, Error>;

using Clock = std::chrono::steady_clock;

constexpr int max_redirects = 10;
// A redirect's body is read and let go so that its connection can be used again; one longer than
// this is cut off with the connection.
constexpr std::uint64_t max_redirect_body = std::uint64_t{64} * 1024;

// One exchange of a request (a redirect starts another), built on the caller's thread and owned
// by the I/O thread once submitted.
struct Transfer {
  Request request;            // this exchange's method, headers, body and authorization
  Url url;                    // curl reads it through CURLOPT_CURLU
  std::string error_url;      // the address failures name: the request's own, then each redirect's
  Clock::time_point started;  // when the request's first exchange was built
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  Response response;
  bool connected = false;     // a connection was set up or reused, and the request went out
  bool headers_done = false;  // the headers of the response that will be answered are in
  bool redirect = false;      // the headers are a redirect's: its body is not kept
  std::uint64_t redirect_body = 0;
  bool too_large = false;
  std::optional<std::uint64_t> timed_out;      // the deadline that passed, in seconds
  std::chrono::milliseconds total_timeout{0};  // this exchange's share of it, 0 for none
  std::uint64_t announced = 0;  // the body's content-length when within max_body, else 0
  std::move_only_function<void(Result)> done;

  Transfer(Request r, Url u, std::string e, Clock::time_point s)
      : request(std::move(r)), url(std::move(u)), error_url(std::move(e)), started(s) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    curl_slist_free_all(header_list);
  }
};

bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!is_token_char(c)) return false;
  return true;
}

// Visible ASCII, space, tab and bytes from 0x80 up; no other control character, no line break.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

// An address that does not parse is a builder error without it; one that parses but cannot be
// used (no host, a scheme other than http and https) names it.
std::expected<Url, Error> usable_url(const std::string& text) {
  auto url = Url::parse(text);
  if (!url) return std::unexpected(Error{ErrorKind::builder, ""});
  if ((url->scheme() != "http" && url->scheme() != "https") || url->host().empty())
    return std::unexpected(Error{ErrorKind::builder, text});
  return std::move(*url);
}

std::optional<Error> check_headers(const Request& request) {
  for (const auto& [name, value] : request.headers)
    if (!valid_header_name(name) || !valid_header_value(value))
      return Error{ErrorKind::builder, ""};
  if (request.authorization && !valid_header_value(*request.authorization))
    return Error{ErrorKind::builder, ""};
  return std::nullopt;
}

// Where a response sends the request on: its location, when it is a redirect that has one.
std::optional<std::string> redirect_location(const Response& response) {
  const long s = response.status;
  if (s != 301 && s != 302 && s != 303 && s != 307 && s != 308) return std::nullopt;
  for (const auto& [name, value] : response.headers)
    if (name == "location" && !value.empty()) return value;
  return std::nullopt;
}

// The request that follows a redirect with this status, as browsers send it: 303 turns any method
// but HEAD into GET, 301 and 302 turn POST into GET, and the body goes with the method.
void follow_with(Request& request, long status) {
  const bool to_get = (status == 303 && request.method != "HEAD") ||
                      ((status == 301 || status == 302) && request.method == "POST");
  if (!to_get) return;
  request.method = "GET";
  request.body.reset();
  std::erase_if(request.headers, [](const auto& header) {
    return header.first == "content-type" || header.first == "content-length" ||
           header.first == "content-encoding";
  });
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response begins: after a 1xx or a followed redirect, only the last one counts.
    t.response.headers.clear();
    t.response.body.clear();
    t.headers_done = false;
    t.redirect = false;
  } else if (os::ascii_trim(line).empty()) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return line.size();
    t.response.status = status;
    if (redirect_location(t.response)) {
      t.redirect = true;
    } else {
      t.headers_done = true;
      curl_off_t length = -1;
      curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      t.announced = length > 0 && static_cast<std::uint64_t>(length) <= *t.request.max_body
                        ? static_cast<std::uint64_t>(length)
                        : 0;
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t.response.headers.emplace_back(os::ascii_lower(os::ascii_trim(line.substr(0, colon))),
                                    std::string(os::ascii_trim(line.substr(colon + 1))));
  }
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t.redirect) {
    t.redirect_body += n;
    return t.redirect_body > max_redirect_body ? 0 : n;
  }
  if (t.response.body.size() + n > *t.request.max_body) {
    t.too_large = true;
    return 0;  // ends the transfer with a write error
  }
  // The buffer grows with what arrived: an announced length is taken as its size only once a
  // quarter of it is in, so a server cannot make the client hold memory it never sends, while an
  // honest body is copied once at most a half of its length.
  std::string& body = t.response.body;
  if (body.size() + n > body.capacity()) {
    std::size_t capacity = std::max(body.size() + n, 2 * body.capacity());
    if (t.announced != 0 && 2 * capacity >= t.announced)
      capacity = std::max<std::size_t>(capacity, t.announced);
    body.reserve(capacity);
    os::prefer_huge_pages(body.data(), body.capacity());
  }
  body.append(data, n);
  return n;
}

// Called once the connection is set up (TLS and a proxy's tunnel included) or reused, just before
// the request is sent.
int on_connected(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->connected = true;
  return CURL_PREREQFUNC_OK;
}

// Ends the transfer once the request's deadline has passed; curl calls it at least once a second.
int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  const Deadline& deadline = *t.request.deadline;
  std::chrono::milliseconds bound = deadline.base;
  if (const std::uint64_t rate = deadline.bytes_per_second; rate != 0) {
    const auto size = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(total, now)),
                                              *t.request.max_body);
    bound += std::chrono::milliseconds(size / rate * 1000 + size % rate * 1000 / rate);
  }
  if (Clock::now() - t.started < bound) return 0;
  t.timed_out = static_cast<std::uint64_t>((bound.count() + 999) / 1000);
  return 1;
}

// Whether a proxy address names its own user ("http://user:secret@host:port").
bool has_credentials(std::string_view proxy) {
  auto start = proxy.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  auto end = proxy.find_first_of("/?#", start);
  return proxy.substr(start, end == std::string_view::npos ? end : end - start).find('@') !=
         std::string_view::npos;
}

void set_proxy(CURL* e, const ProxyAddress& proxy, const Options& options) {
  // An empty address also keeps curl from reading the environment a second time.
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  static const SystemCurlOptions system = system_curl_options();
  curl_easy_setopt(e, CURLOPT_PROXYAUTH, system.proxy_auth);
  if (system.proxy_login_as_user && !proxy.empty() && !has_credentials(proxy))
    curl_easy_setopt(e, CURLOPT_PROXYUSERPWD, ":");
  if (system.ssl_options != 0) {
    curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, system.ssl_options);
    curl_easy_setopt(e, CURLOPT_PROXY_SSL_OPTIONS, system.ssl_options);
  }
  if (!options.ca_file.empty()) curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, options.ca_file.c_str());
}

// Where requests go through, recorded when it differs from the previous request's: the source of
// the decision only, never the proxy's address, which may carry a password. One record for the
// process, whichever client sent the request.
void record_proxy_source(const Url& url, const ProxyAddress& proxy) {
  enum Source { direct, environment, system };
  static std::atomic<int> last{-1};
  const Source source = proxy.empty()                              ? direct
                        : environment_proxy(url.scheme()) == proxy ? environment
                                                                   : system;
  if (last.exchange(source) == source) return;
  static constexpr const char* names[] = {"direct", "environment", "system"};
  log::info("net",
            std::string("proxy: ") + names[source] + " (for " + log::host_of(url.text()) + ")");
}

// A request's record when the log keeps debug records: never a header, a body or a query.
void record_request(Transfer& t) {
  curl_off_t elapsed_us = 0;
  curl_easy_getinfo(t.easy, CURLINFO_TOTAL_TIME_T, &elapsed_us);
  const std::string status =
      t.response.status != 0 ? std::to_string(t.response.status) : "no response";
  log::debug("http", t.request.method + " " + log::host_of(t.url.text()) +
                         log::path_of(t.url.text()) + " " + status + " " +
                         std::to_string(elapsed_us / 1000) + " ms");
}

// One exchange, its proxy decided for its own address. total_timeout is what is left of the
// request's.
std::unique_ptr<Transfer> build(Request request, Url url, std::string error_url,
                                Clock::time_point started, std::chrono::milliseconds total_timeout,
                                const Options& options, ProxyDecider& proxies) {
  auto t =
      std::make_unique<Transfer>(std::move(request), std::move(url), std::move(error_url), started);
  const Request& r = t->request;
  t->easy = curl_easy_init();
  if (t->easy == nullptr) return nullptr;
  CURL* e = t->easy;

  auto add_header = [&](const std::string& name, const std::string& value) {
    // curl drops a header written "name:"; "name;" is its way of sending an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t->header_list = curl_slist_append(t->header_list, line.c_str());
  };
  for (const auto& [name, value] : r.headers) add_header(name, value);
  if (r.authorization) add_header("authorization", *r.authorization);
  t->header_list = curl_slist_append(t->header_list, "Expect:");

  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(e, CURLOPT_CURLU, t->url.handle());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed by send(), which decides each one's proxy again.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count()));
  t->total_timeout = total_timeout;
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout.count()));
  if (!options.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file.c_str());
  const ProxyAddress proxy = proxies.proxy_for(t->url);
  record_proxy_source(t->url, proxy);
  set_proxy(e, proxy, options);
  if (!options.user_agent.empty())
    curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, t.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  if (r.min_rate) {
    // curl averages the speed over the window; a bound under one byte a second is one.
    const auto window = std::max<long>(1, static_cast<long>(r.min_rate->window.count()));
    const auto per_second = std::max<std::uint64_t>(1, r.min_rate->bytes / window);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, window);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(std::min<std::uint64_t>(per_second, LONG_MAX)));
  }
  if (r.deadline) {
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  }

  if (r.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (r.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    if (r.method == "POST" || r.body) {
      const std::string& body = r.body ? *r.body : std::string();
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body ? r.body->data() : "");
    }
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
  return t;
}

// Both time bounds end a transfer with CURLE_OPERATION_TIMEDOUT; the total one only once it passed.
bool total_time_ran_out(Transfer& t) {
  curl_off_t elapsed_us = 0;
  curl_easy_getinfo(t.easy, CURLINFO_TOTAL_TIME_T, &elapsed_us);
  return t.total_timeout.count() > 0 && elapsed_us / 1000 >= t.total_timeout.count();
}

Result outcome(Transfer& t, CURLcode code) {
  if (t.timed_out) return std::unexpected(Error{ErrorKind::timed_out, "", *t.timed_out});
  if (t.too_large) {
    t.response.body_error = Error{ErrorKind::too_large, "", *t.request.max_body};
    return std::move(t.response);
  }
  // A redirect is answered with its headers, its body cut off or not; send() follows it.
  if (t.redirect && (code == CURLE_OK || code == CURLE_WRITE_ERROR)) return std::move(t.response);
  // A connection that could not be set up in time is a failure to send, whatever the rate.
  if (code == CURLE_OPERATION_TIMEDOUT && t.connected && t.request.min_rate &&
      !total_time_ran_out(t))
    return std::unexpected(Error{ErrorKind::stalled, "",
                                 static_cast<std::uint64_t>(t.request.min_rate->window.count())});
  if (code == CURLE_OK) return std::move(t.response);
  if (t.headers_done) {
    t.response.body_error = Error{ErrorKind::body, ""};
    return std::move(t.response);
  }
  return std::unexpected(Error{ErrorKind::send, t.error_url});
}

bool global_init() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

}  // namespace

struct HttpClient::Pool {
  Options options;
  ProxyDecider proxies;
  CURLM* multi = nullptr;
  // TLS sessions are kept across easy handles, so a reconnect after an idle close resumes.
  CURLSH* share = nullptr;
  std::mutex lock;
  std::vector<std::unique_ptr<Transfer>> incoming;  // under lock
  bool stopping = false;                            // under lock
  std::thread io;
  // Owned by the I/O thread while it runs, by stop() after it was joined.
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;

  explicit Pool(Options o) : options(std::move(o)) {}

  ~Pool() {
    stop();
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (share != nullptr) curl_share_cleanup(share);
  }

  void stop() {
    {
      std::lock_guard guard(lock);
      stopping = true;
    }
    if (io.joinable()) {
      if (multi != nullptr) curl_multi_wakeup(multi);
      if (io.get_id() == std::this_thread::get_id()) {
        io.detach();  // the last handle was dropped by a completion: the thread ends by itself
        return;
      }
      io.join();
    }
    // The requests still out are abandoned: destroying their completions lets their awaiting
    // coroutines unwind through their own executors.
    std::vector<std::unique_ptr<Transfer>> abandoned;
    {
      std::lock_guard guard(lock);
      abandoned.swap(incoming);
    }
    for (auto& [easy, t] : active) {
      curl_multi_remove_handle(multi, easy);
      abandoned.push_back(std::move(t));
    }
    active.clear();
  }

  void submit(std::unique_ptr<Transfer> transfer) {
    {
      std::lock_guard guard(lock);
      if (!stopping) {
        incoming.push_back(std::move(transfer));
        transfer = nullptr;
      }
    }
    if (transfer) {
      transfer->done(std::unexpected(Error{ErrorKind::send, transfer->error_url}));
      return;
    }
    curl_multi_wakeup(multi);
  }

  // The I/O thread: the only thread that touches the multi handle's transfers and the share.
  void run() {
    std::vector<std::unique_ptr<Transfer>> arrived;
    for (;;) {
      {
        std::lock_guard guard(lock);
        if (stopping) break;
        arrived.swap(incoming);
      }
      for (auto& t : arrived) {
        curl_easy_setopt(t->easy, CURLOPT_SHARE, share);
        if (curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
          t->done(std::unexpected(Error{ErrorKind::send, t->error_url}));
          continue;
        }
        CURL* easy = t->easy;
        active.emplace(easy, std::move(t));
      }
      arrived.clear();

      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto found = active.find(message->easy_handle);
        if (found == active.end()) continue;
        std::unique_ptr<Transfer> t = std::move(found->second);
        active.erase(found);
        curl_multi_remove_handle(multi, t->easy);
        if (log::debug_enabled()) record_request(*t);
        t->done(outcome(*t, message->data.result));
      }
      // Sleeps until a socket is ready, curl's own timer is due, or submit() or stop() wakes it.
      // Idle, it sleeps for good.
      curl_multi_poll(multi, nullptr, 0, active.empty() ? INT_MAX : 1'000, nullptr);
    }
  }

  static asio::awaitable<Result> send(std::shared_ptr<Pool> pool, Request request) {
    auto parsed = usable_url(request.url);
    if (!parsed) co_return std::unexpected(parsed.error());
    if (auto problem = check_headers(request)) co_return std::unexpected(*problem);
    if (!request.max_body) request.max_body = pool->options.max_body;
    Url url = std::move(*parsed);
    const Url origin = url;
    const auto started = Clock::now();
    const auto total = request.total_timeout.value_or(pool->options.total_timeout);
    std::string error_url = request.url;

    for (int redirects = 0;; ++redirects) {
      auto left = total;
      if (total.count() > 0) {
        left =
            total - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        if (left.count() <= 0) co_return std::unexpected(Error{ErrorKind::send, error_url});
      }
      Request exchange = request;
      // The token stays with the scheme, host and port it was given for.
      if (!url.same_origin(origin)) exchange.authorization.reset();
      // The frame owns the pool and the transfer until it is handed over. g++ 12 mishandles the
      // lifetime of objects given to async_initiate with use_awaitable (a temporary initiation is
      // destroyed twice, extra arguments never), so the initiation only holds references.
      std::unique_ptr<Transfer> transfer =
          build(std::move(exchange), url, error_url, started, left, pool->options, pool->proxies);
      if (!transfer) co_return std::unexpected(Error{ErrorKind::builder, ""});
      auto initiation = [raw = pool.get(), &transfer](auto handler) {
        // Tracked work keeps the caller's runtime alive while the request is out.
        auto work = asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked);
        transfer->done = [handler = std::move(handler),
                          work = std::move(work)](Result result) mutable {
          asio::post(work, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        };
        raw->submit(std::move(transfer));
      };
      Result result = co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(
          initiation, asio::use_awaitable);

      auto location = result ? redirect_location(*result) : std::nullopt;
      if (!location) co_return result;
      // Never more than the limit, never anything but http and https, never out of TLS.
      auto next = url.resolve(*location);
      if (redirects == max_redirects || !next ||
          (next->scheme() != "https" && (next->scheme() != "http" || url.scheme() == "https")) ||
          next->host().empty())
        co_return std::unexpected(Error{ErrorKind::redirect, error_url});
      follow_with(request, result->status);
      url = std::move(*next);
      error_url = url.text();
    }
  }
};

std::expected<HttpClient, std::string> HttpClient::create(Options options) {
  if (!global_init()) return std::unexpected("the HTTP library could not be initialised");
  auto pool = std::make_shared<Pool>(std::move(options));
  pool->multi = curl_multi_init();
  pool->share = curl_share_init();
  if (pool->multi == nullptr || pool->share == nullptr)
    return std::unexpected("the HTTP client could not be created");
  curl_share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  pool->io = std::thread([raw = pool.get()] { raw->run(); });
  return HttpClient(std::move(pool));
}

asio::awaitable<std::expected<Response, Error>> HttpClient::send(Request request) const {
  return Pool::send(pool_, std::move(request));
}

void HttpClient::decide_proxy(const std::string& url) const {
  pool_->proxies.proxy_for(url);
}

void HttpClient::stop() const {
  pool_->stop();
}

}  // namespace orvane::net
