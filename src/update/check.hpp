// Asking the update host what it offers: the endpoint rules, request addresses, the check.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "net/http.hpp"
#include "update/download.hpp"
#include "update/manifest.hpp"

namespace orvane::update {

// The address's scheme is https, in any letter case.
bool uses_https(std::string_view url);

// At least one endpoint, each https: "Updater does not have any endpoints set." or
// "The configured updater endpoint must use a secure protocol like `https`.".
std::expected<void, std::string> check_endpoints(const std::vector<std::string>& endpoints);

// The package's address is https too: "The update package url must use a secure protocol like
// `https`.".
std::expected<void, std::string> check_package_url(std::string_view url);

// The endpoint with {{current_version}} (percent-encoded), {{target}}, {{arch}} and
// {{bundle_type}} replaced, as written and as %7B%7B…%7D%7D.
std::string request_url(std::string endpoint, std::string_view current_version,
                        const Target& target);

// Tries the endpoints in order, each request within bounds (a body past the cap reads as a body
// that could not be read). None: the host answered 204. A failure is the last remembered one's
// text, or "Could not fetch a valid release JSON from the remote".
asio::awaitable<std::expected<std::optional<UpdateManifest>, std::string>> check_for_update(
    net::HttpClient client, std::vector<std::string> endpoints, std::string current_version,
    Target target, DownloadBounds bounds);

}  // namespace orvane::update
