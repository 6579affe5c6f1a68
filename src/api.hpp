// The platform service client: addresses, records, error texts and the four endpoints.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <asio/awaitable.hpp>

#include "json/strict.hpp"
#include "net/http.hpp"

namespace orvane::api {

struct UserInfo {
  std::string id;
  std::string username;
  std::string role;
  bool operator==(const UserInfo&) const = default;
};

struct LoginResp {
  std::string accessToken;
  UserInfo user;
};

struct RegisterResp {
  bool ok = false;
  std::string status;
  bool autoApproved = false;
  std::string message;
  bool operator==(const RegisterResp&) const = default;
};

struct Manifest {
  std::string latestVersion;
  std::string minVersion;
  std::string downloadUrl;
  std::string notes;
  bool maintenance = false;
  std::string announcement;
  std::uint64_t heartbeatSec = 0;
  bool operator==(const Manifest&) const = default;
};

struct HeartbeatResp {
  Manifest manifest;
};

// Strict decoders: every member present with its JSON type, repeats rejected, unknown members
// ignored. The error detail is for tests; users only ever see "error decoding response body".
std::expected<UserInfo, std::string> decode_user_info(const json::Value& value);
std::expected<LoginResp, std::string> decode_login_resp(const json::Value& value);
std::expected<RegisterResp, std::string> decode_register_resp(const json::Value& value);
std::expected<Manifest, std::string> decode_manifest(const json::Value& value);
std::expected<HeartbeatResp, std::string> decode_heartbeat_resp(const json::Value& value);

// Encoders for the page: every member, in the record's order.
json::Ordered to_json(const UserInfo& user);
json::Ordered to_json(const RegisterResp& resp);
json::Ordered to_json(const Manifest& manifest);

// The base followed directly by the path; nothing inserted or removed.
std::string api_url(std::string_view base, std::string_view path);

// Reads a whole body as one record: a body that broke off gives the body failure, anything the
// decoder refuses the decoding failure. The status is not looked at.
std::expected<json::Value, net::Error> read_json(const net::Response& response);
template <class Record>
std::expected<Record, net::Error> read_record(
    const net::Response& response,
    std::expected<Record, std::string> (*decode)(const json::Value&)) {
  auto value = read_json(response);
  if (!value) return std::unexpected(value.error());
  auto record = decode(*value);
  if (!record) return std::unexpected(net::Error{net::ErrorKind::decode, ""});
  return std::move(*record);
}

// The text for a response an endpoint rejects: the body's top-level "message" (a string, or the
// first element of an array when that is a string), else "请求失败 (<status text>)".
std::string api_error_text(const net::Response& response);
std::string transport_error_text(const net::Error& error);

using Text = std::string;  // a user-facing error text

// The heartbeat's three outcomes.
struct LoginRejected {};  // 401
struct Failed {
  Text text;
};
using HeartbeatOutcome = std::variant<HeartbeatResp, LoginRejected, Failed>;

// The platform's API at one base address, over the shared HTTP client. Cheap to copy: copies use
// the one connection pool. Each endpoint sends one request to base + its path; the object must
// outlive the awaited call.
class Client {
 public:
  Client(net::HttpClient http, std::string base) : http_(std::move(http)), base_(std::move(base)) {}

  const std::string& base() const { return base_; }

  asio::awaitable<std::expected<LoginResp, Text>> post_login(std::string username,
                                                             std::string password) const;
  asio::awaitable<std::expected<RegisterResp, Text>> post_register(std::string username,
                                                                   std::string password) const;
  asio::awaitable<std::expected<Manifest, Text>> get_manifest() const;
  // os is the running system's name: "windows" or "linux".
  asio::awaitable<HeartbeatOutcome> post_heartbeat(std::string token, std::string os,
                                                   std::string version) const;

 private:
  net::HttpClient http_;
  std::string base_;
};

}  // namespace orvane::api
