// The proxy decision shared by both systems: the environment's variables, the kept answers of the
// system, and Windows' manual settings (plain text, so they are checked on every system).
#include "net/proxy.hpp"

#include <vector>

#include "net/url.hpp"
#include "os/ascii.hpp"
#include "os/platform.hpp"

namespace orvane::net {

namespace {

// A variable set to an empty string counts as unset, so the caller goes on to the next name in its
// order.
std::optional<std::string> non_empty_env(const char* name) {
  auto value = os::environment_variable(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The pattern's "*" stands for any run of characters; the rest compares without case.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  // star is the place of the latest "*" and resume the end of the text it covers so far. On a
  // mismatch that "*" takes one more character and matching restarts behind it. With "*.b.c" and
  // "a.b.b.c" it first covers "a", fails at the second "b", and succeeds once it covers "a.b".
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && os::ascii_lower(pattern[p]) == os::ascii_lower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here, so any pattern left besides trailing stars means no match.
  return p == pattern.size();
}

// Empty pieces are dropped, so "a;;b" gives two parts. The parts point into list and must not
// outlive it.
std::vector<std::string_view> split(std::string_view list, std::string_view separators) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find_first_of(separators, at);
    if (end == std::string_view::npos) end = list.size();
    if (end > at) parts.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

bool bypassed(std::string_view bypass, std::string_view scheme, std::string_view host, int port) {
  for (std::string_view entry : split(bypass, "; \t\r\n,")) {
    if (entry == "<local>") {
      if (host.find('.') == std::string_view::npos) return true;
      continue;
    }
    if (auto sep = entry.find("://"); sep != std::string_view::npos) {
      if (!os::ascii_iequals(entry.substr(0, sep), scheme)) continue;
      entry.remove_prefix(sep + 3);
    }
    // A trailing ":port" (not the inside of a bare IPv6 address) has to match too.
    std::string_view host_pattern = entry;
    // Only a single colon marks a port: "::1" has two and stays whole, while "example.com:8080" is
    // cut.
    if (auto colon = entry.rfind(':');
        colon != std::string_view::npos && entry.find(':') == colon) {
      if (entry.substr(colon + 1) != std::to_string(port) && entry.substr(colon + 1) != "*")
        continue;
      host_pattern = entry.substr(0, colon);
    }
    if (wildcard_match(host_pattern, host)) return true;
  }
  return false;
}

std::string with_scheme(std::string_view address, std::string_view scheme) {
  if (address.find("://") != std::string_view::npos) return std::string(address);
  return std::string(scheme) + "://" + std::string(address);
}

}  // namespace

std::optional<ProxyAddress> environment_proxy(std::string_view scheme) {
  std::optional<std::string> found;
  if (scheme == "http") {
    // Never HTTP_PROXY: a CGI program gets the request's Proxy header under that name.
    found = non_empty_env("http_proxy");
  } else if (scheme == "https") {
    found = non_empty_env("https_proxy");
    if (!found) found = non_empty_env("HTTPS_PROXY");
  }
  if (!found) found = non_empty_env("all_proxy");
  if (!found) found = non_empty_env("ALL_PROXY");
  return found;
}

ProxyDecider::ProxyDecider(std::chrono::milliseconds keep, Lookup lookup)
    : keep_(keep), lookup_(std::move(lookup)) {}

// An address that does not parse gets no proxy instead of an error.
ProxyAddress ProxyDecider::proxy_for(const std::string& url) {
  auto parsed = Url::parse(url);
  return parsed ? proxy_for(*parsed) : ProxyAddress();
}

ProxyAddress ProxyDecider::proxy_for(const Url& url) {
  if (auto proxy = environment_proxy(url.scheme())) return *proxy;

  const ProxyTarget target{url.text(), url.scheme(), url.host(), url.port()};
  // The path is left out, so one answer serves the whole host and port, although the lookup sees
  // the full address of the request that asked.
  std::string key = target.scheme + "://" + target.host + ":" + std::to_string(target.port);
  std::unique_lock guard(lock_);
  if (auto found = kept_.find(key);
      found != kept_.end() && found->second.until > std::chrono::steady_clock::now())
    return found->second.proxy;
  if (auto found = asking_.find(key); found != asking_.end()) {
    // Copied before unlocking, because the asking thread erases the entry when it finishes. get()
    // rethrows if that lookup threw.
    auto pending = found->second;
    guard.unlock();
    return pending.get();
  }
  std::promise<ProxyAddress> answer;
  asking_.emplace(key, answer.get_future().share());
  // Asked outside the lock: a slow PAC script holds up no other host.
  guard.unlock();
  ProxyAddress proxy;
  try {
    proxy = lookup_(target);
  } catch (...) {
    guard.lock();
    // Nothing is kept after a failure: those already waiting get the exception, and the next
    // request asks again.
    asking_.erase(key);
    answer.set_exception(std::current_exception());
    throw;
  }
  guard.lock();
  // Read after the lookup, so a slow answer is still kept for the full time.
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(kept_, [&](const auto& entry) { return entry.second.until <= now; });
  // Stored under the same lock that removes the pending entry, so no request can find neither and
  // ask again.
  kept_[key] = Kept{proxy, now + keep_};
  asking_.erase(key);
  answer.set_value(proxy);
  return proxy;
}

ProxyAddress manual_proxy(std::string_view proxies, std::string_view bypass,
                          std::string_view scheme, std::string_view host, int port) {
  std::string bare_host(host);
  // Bypass patterns are compared with the bare address, so "[::1]" becomes "::1".
  if (bare_host.size() > 2 && bare_host.front() == '[' && bare_host.back() == ']')
    bare_host = bare_host.substr(1, bare_host.size() - 2);
  if (bypassed(bypass, scheme, bare_host, port)) return {};

  std::optional<std::string> for_scheme, for_all, socks;
  for (std::string_view entry : split(proxies, "; \t\r\n")) {
    auto equals = entry.find('=');
    if (equals == std::string_view::npos) {
      if (!for_all) for_all = with_scheme(entry, "http");
      continue;
    }
    // Only the key is lowered, so scheme has to arrive in lower case.
    std::string key = os::ascii_lower(entry.substr(0, equals));
    std::string_view address = entry.substr(equals + 1);
    if (address.empty()) continue;
    if (key == scheme && !for_scheme) for_scheme = with_scheme(address, "http");
    // Windows' "socks=" has always meant SOCKS version 4.
    if (key == "socks" && !socks) socks = with_scheme(address, "socks4");
  }
  if (for_scheme) return *for_scheme;
  if (for_all) return *for_all;
  if (socks) return *socks;
  return {};
}

}  // namespace orvane::net
