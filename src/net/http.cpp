// The HTTP client: request building, the I/O thread that drives libcurl, failure classification.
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
  }
  return "error sending request";
}

namespace {

using Result = std::expected<Response, Error>;

// One request, built on the caller's thread and owned by the I/O thread once submitted.
struct Transfer {
  Request request;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  Response response;
  bool headers_done = false;      // the headers of the response that will be answered are in
  bool redirect_pending = false;  // the last headers were a redirect that curl is following
  bool too_large = false;
  std::chrono::milliseconds total_timeout{0};  // the one in force, 0 for none
  std::uint64_t announced = 0;  // the body's content-length when within max_body, else 0
  std::move_only_function<void(Result)> done;

  Transfer() = default;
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

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && std::string_view(" \t\r\n").find(text.back()) != std::string_view::npos)
    text.remove_suffix(1);
  return text;
}

// An address that does not parse is a builder error without it; one that parses but cannot be
// used (no host, a scheme other than http and https) names it.
std::optional<Error> check_url(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return Error{ErrorKind::builder, ""};
  std::optional<Error> problem;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    problem = Error{ErrorKind::builder, ""};
  } else {
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(parsed, CURLUPART_HOST, &host, 0);
    std::string_view s = scheme != nullptr ? scheme : "";
    bool usable = (s == "http" || s == "https") && host != nullptr && *host != '\0';
    if (!usable) problem = Error{ErrorKind::builder, url};
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(parsed);
  return problem;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response begins: after a 1xx or a followed redirect, only the last one counts.
    t.response.headers.clear();
    t.response.body.clear();
    t.headers_done = false;
    t.redirect_pending = false;
  } else if (trim(line).empty()) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return line.size();
    t.response.status = status;
    bool has_location = false;
    for (const auto& [name, value] : t.response.headers) has_location |= name == "location";
    if (status >= 300 && status < 400 && status != 304 && has_location) {
      t.redirect_pending = true;
    } else {
      t.headers_done = true;
      curl_off_t length = -1;
      curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      t.announced = length > 0 && static_cast<std::uint64_t>(length) <= *t.request.max_body
                        ? static_cast<std::uint64_t>(length)
                        : 0;
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t.response.headers.emplace_back(lower(trim(line.substr(0, colon))),
                                    std::string(trim(line.substr(colon + 1))));
  }
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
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
void record_proxy_source(const std::string& url, const ProxyAddress& proxy) {
  enum Source { direct, environment, system };
  static std::atomic<int> last{-1};
  const Source source = proxy.empty() ? direct
                        : environment_proxy(lower(url.substr(0, url.find(':')))) == proxy
                            ? environment
                            : system;
  if (last.exchange(source) == source) return;
  static constexpr const char* names[] = {"direct", "environment", "system"};
  log::info("net", std::string("proxy: ") + names[source] + " (for " + log::host_of(url) + ")");
}

// A request's record when the log keeps debug records: never a header, a body or a query.
void record_request(Transfer& t) {
  curl_off_t elapsed_us = 0;
  curl_easy_getinfo(t.easy, CURLINFO_TOTAL_TIME_T, &elapsed_us);
  const std::string status =
      t.response.status != 0 ? std::to_string(t.response.status) : "no response";
  log::debug("http", t.request.method + " " + log::host_of(t.request.url) +
                         log::path_of(t.request.url) + " " + status + " " +
                         std::to_string(elapsed_us / 1000) + " ms");
}

std::expected<std::unique_ptr<Transfer>, Error> build(Request request, const Options& options,
                                                      ProxyDecider& proxies) {
  if (auto problem = check_url(request.url)) return std::unexpected(*problem);
  for (const auto& [name, value] : request.headers)
    if (!valid_header_name(name) || !valid_header_value(value))
      return std::unexpected(Error{ErrorKind::builder, ""});
  if (request.authorization && !valid_header_value(*request.authorization))
    return std::unexpected(Error{ErrorKind::builder, ""});

  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  if (!t->request.max_body) t->request.max_body = options.max_body;
  const Request& r = t->request;
  t->easy = curl_easy_init();
  if (t->easy == nullptr) return std::unexpected(Error{ErrorKind::builder, ""});
  CURL* e = t->easy;

  auto add_header = [&](const std::string& name, const std::string& value) {
    // curl drops a header written "name:"; "name;" is its way of sending an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t->header_list = curl_slist_append(t->header_list, line.c_str());
  };
  for (const auto& [name, value] : r.headers) add_header(name, value);
  // libcurl keeps a custom authorization header to the first host (and port and scheme) only.
  if (r.authorization) add_header("authorization", *r.authorization);
  t->header_list = curl_slist_append(t->header_list, "Expect:");

  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never leaves TLS: from https only https is followed.
  bool secure = lower(std::string_view(r.url).substr(0, 6)) == "https:";
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count()));
  t->total_timeout = r.total_timeout.value_or(options.total_timeout);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(t->total_timeout.count()));
  if (!options.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file.c_str());
  const ProxyAddress proxy = proxies.proxy_for(r.url);
  record_proxy_source(r.url, proxy);
  set_proxy(e, proxy, options);
  if (!options.user_agent.empty())
    curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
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
  if (t.too_large) {
    t.response.body_error = Error{ErrorKind::too_large, "", *t.request.max_body};
    return std::move(t.response);
  }
  if (code == CURLE_OPERATION_TIMEDOUT && t.request.min_rate && !total_time_ran_out(t))
    return std::unexpected(Error{ErrorKind::stalled, "",
                                 static_cast<std::uint64_t>(t.request.min_rate->window.count())});

  std::string url = t.request.url;
  long redirects = 0;
  curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_COUNT, &redirects);
  char* effective = nullptr;
  if (redirects > 0 && curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
      effective != nullptr)
    url = effective;

  if (code == CURLE_OK) return std::move(t.response);
  if (code == CURLE_TOO_MANY_REDIRECTS ||
      (t.redirect_pending && (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT)))
    return std::unexpected(Error{ErrorKind::redirect, url});
  if (t.headers_done) {
    t.response.body_error = Error{ErrorKind::body, ""};
    return std::move(t.response);
  }
  return std::unexpected(Error{ErrorKind::send, url});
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
      transfer->done(std::unexpected(Error{ErrorKind::send, transfer->request.url}));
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
          t->done(std::unexpected(Error{ErrorKind::send, t->request.url}));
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
    auto built = build(std::move(request), pool->options, pool->proxies);
    if (!built) co_return std::unexpected(built.error());
    std::unique_ptr<Transfer> transfer = std::move(*built);
    // The frame owns the pool and the transfer until it is handed over. g++ 12 mishandles the
    // lifetime of objects given to async_initiate with use_awaitable (a temporary initiation is
    // destroyed twice, extra arguments never), so the initiation only holds references.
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
    co_return result;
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

void HttpClient::stop() const {
  pool_->stop();
}

}  // namespace orvane::net
