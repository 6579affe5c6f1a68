// Downloading the offered package into memory, within a minimum rate and a size cap.
#include "update/download.hpp"

namespace orvane::update {

asio::awaitable<std::expected<std::string, std::string>> download_package(net::HttpClient client,
                                                                          std::string url,
                                                                          DownloadBounds bounds) {
  net::Request request;
  request.url = std::move(url);
  request.headers = {{"accept", "application/octet-stream"}};
  request.min_rate = bounds.min_rate;
  request.max_body = bounds.max_bytes;
  request.deadline = bounds.deadline;
  auto response = co_await client.send(std::move(request));
  if (!response) co_return std::unexpected(net::to_string(response.error()));
  // The status is judged before the body, so a 404 whose body also broke off is reported as a 404.
  if (!net::is_success(response->status))
    co_return std::unexpected(
        "`Download request failed with status: " + net::status_text(response->status) + "`");
  // Bytes that arrived before the failure are dropped with the response, so the caller gets an
  // error and not a partial package.
  if (response->body_error) co_return std::unexpected(net::to_string(*response->body_error));
  // The body is a member of the response, so without the explicit move the whole package would be
  // copied.
  co_return std::move(response->body);
}

}  // namespace orvane::update
