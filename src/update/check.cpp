// The check: which version the update host offers, tried endpoint by endpoint.
#include "update/check.hpp"

#include "json/strict.hpp"
#include "os/ascii.hpp"

namespace orvane::update {

namespace {

// Keeps printable ASCII as it is apart from '+', and writes other bytes as '%' and two upper-case
// hex digits: '+' is 0x2B, so "1.2.0+7" becomes "1.2.0%2B7".
std::string percent_encode_version(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // Plain char may be signed; without the cast a byte from 0x80 up would be negative and index
    // before the hex table.
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F || c == '+') {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// The search resumes behind the inserted value, so a value that contains the placeholder is not
// expanded again and the loop ends. The text to replace must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

}  // namespace

bool uses_https(std::string_view url) {
  const auto colon = url.find(':');
  return colon != std::string_view::npos && os::ascii_iequals(url.substr(0, colon), "https");
}

std::expected<void, std::string> check_endpoints(const std::vector<std::string>& endpoints) {
  if (endpoints.empty())
    return std::unexpected(std::string("Updater does not have any endpoints set."));
  for (const auto& endpoint : endpoints) {
    if (!uses_https(endpoint))
      return std::unexpected(
          std::string("The configured updater endpoint must use a secure protocol like `https`."));
  }
  return {};
}

std::expected<void, std::string> check_package_url(std::string_view url) {
  if (uses_https(url)) return {};
  return std::unexpected(
      std::string("The update package url must use a secure protocol like `https`."));
}

std::string request_url(std::string endpoint, std::string_view current_version,
                        const Target& target) {
  const std::pair<std::string_view, std::string> values[] = {
      {"current_version", percent_encode_version(current_version)},
      {"target", target.os},
      {"arch", target.arch},
      {"bundle_type", target.kind.value_or("unknown")},
  };
  for (const auto& [name, value] : values) {
    replace_all(endpoint, "{{" + std::string(name) + "}}", value);
    replace_all(endpoint, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  return endpoint;
}

// The parameters are taken by value because the coroutine uses them after it suspends, when a
// caller's temporaries may be gone.
asio::awaitable<std::expected<std::optional<UpdateManifest>, std::string>> check_for_update(
    net::HttpClient client, std::vector<std::string> endpoints, std::string current_version,
    Target target, DownloadBounds bounds) {
  // Holds the latest transport or manifest failure. An unsuccessful status leaves it alone: if the
  // first endpoint cannot be reached and the second answers 500, the first one's error is
  // reported.
  std::optional<std::string> remembered;
  for (const auto& endpoint : endpoints) {
    net::Request request;
    request.url = request_url(endpoint, current_version, target);
    request.headers = {{"accept", "application/json"}};
    request.min_rate = bounds.min_rate;
    request.max_body = bounds.max_bytes;
    request.deadline = bounds.deadline;
    auto response = co_await client.send(std::move(request));
    if (!response) {
      remembered = net::to_string(response.error());
      continue;
    }
    // 204 must be tested before the success range, which includes it, or its empty body would be
    // parsed as JSON.
    if (response->status == 204) co_return std::nullopt;
    if (!net::is_success(response->status)) continue;

    // A body that cannot be read or is not JSON ends the check: no other endpoint is tried.
    if (response->body_error)
      co_return std::unexpected(net::to_string(net::Error{net::ErrorKind::body, {}}));
    auto body = json::parse_plain(response->body);
    if (!body) co_return std::unexpected(net::to_string(net::Error{net::ErrorKind::decode, {}}));
    auto manifest = decode_manifest(*body);
    if (manifest) co_return std::move(*manifest);
    // JSON that is not a valid manifest only moves the check on to the next endpoint, unlike a
    // body that is not JSON.
    remembered = manifest.error();
  }
  co_return std::unexpected(
      remembered.value_or("Could not fetch a valid release JSON from the remote"));
}

}  // namespace orvane::update
