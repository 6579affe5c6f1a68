// Downloading the offered package into memory, within bounds.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <asio/awaitable.hpp>

#include "net/http.hpp"

namespace orvane::update {

struct DownloadBounds {
  net::MinRate min_rate;    // slower than this: the download fails
  std::uint64_t max_bytes;  // a larger package fails as soon as it passes this
  net::Deadline deadline;   // not done by then: the download fails
};

// The package's bytes. Failures: "`Download request failed with status: 404 Not Found`" for a
// status outside 2xx, else the HTTP client's text (also for the bounds).
asio::awaitable<std::expected<std::string, std::string>> download_package(net::HttpClient client,
                                                                          std::string url,
                                                                          DownloadBounds bounds);

}  // namespace orvane::update
