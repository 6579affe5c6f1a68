// The platform service client: records, error texts and the four endpoints.
#include "api.hpp"

#include <utility>

namespace orvane::api {

namespace {

// Moves a decoded member into out, or keeps its error; false stops the chain at the first error.
template <class T>
bool take(std::expected<T, std::string> member, T& out, std::string& error) {
  if (!member) {
    error = std::move(member.error());
    return false;
  }
  out = std::move(*member);
  return true;
}

std::string rejected_status_text(long status) {
  return "请求失败 (" + net::status_text(status) + ")";
}

// The headers are assigned as a whole here, so a caller that needs more, such as the heartbeat's
// authorization, sets it on the returned request.
net::Request json_post(std::string url, const json::Value& body) {
  net::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"content-type", "application/json"}};
  request.body = json::dump(body);
  return request;
}

json::Value credentials_body(std::string username, std::string password) {
  json::Value body = json::Value::object();
  body["password"] = std::move(password);
  body["username"] = std::move(username);
  return body;
}

}  // namespace

// A half-filled record never gets out: when a member fails, the local user is dropped and only the
// error is returned. The other decoders work the same way.
std::expected<UserInfo, std::string> decode_user_info(const json::Value& value) {
  UserInfo user;
  std::string error;
  if (take(json::string_member(value, "id"), user.id, error) &&
      take(json::string_member(value, "username"), user.username, error) &&
      take(json::string_member(value, "role"), user.role, error))
    return user;
  return std::unexpected(error);
}

std::expected<LoginResp, std::string> decode_login_resp(const json::Value& value) {
  LoginResp resp;
  std::string error;
  // take deduces its type from this pointer, so the nested object is handed on without copying it.
  // It is used only within this call, while value is alive.
  const json::Value* user = nullptr;
  if (!take(json::string_member(value, "accessToken"), resp.accessToken, error) ||
      !take(json::object_member(value, "user"), user, error))
    return std::unexpected(error);
  // The prefix tells a nested failure from one at the top level: a bad "id" inside the user object
  // reads "user: " followed by the member's own error.
  if (!take(decode_user_info(*user), resp.user, error)) return std::unexpected("user: " + error);
  return resp;
}

std::expected<RegisterResp, std::string> decode_register_resp(const json::Value& value) {
  RegisterResp resp;
  std::string error;
  if (take(json::bool_member(value, "ok"), resp.ok, error) &&
      take(json::string_member(value, "status"), resp.status, error) &&
      take(json::bool_member(value, "autoApproved"), resp.autoApproved, error) &&
      take(json::string_member(value, "message"), resp.message, error))
    return resp;
  return std::unexpected(error);
}

std::expected<Manifest, std::string> decode_manifest(const json::Value& value) {
  Manifest m;
  std::string error;
  if (take(json::string_member(value, "latestVersion"), m.latestVersion, error) &&
      take(json::string_member(value, "minVersion"), m.minVersion, error) &&
      take(json::string_member(value, "downloadUrl"), m.downloadUrl, error) &&
      take(json::string_member(value, "notes"), m.notes, error) &&
      take(json::bool_member(value, "maintenance"), m.maintenance, error) &&
      take(json::string_member(value, "announcement"), m.announcement, error) &&
      take(json::uint_member(value, "heartbeatSec"), m.heartbeatSec, error))
    return m;
  return std::unexpected(error);
}

std::expected<HeartbeatResp, std::string> decode_heartbeat_resp(const json::Value& value) {
  HeartbeatResp resp;
  std::string error;
  const json::Value* manifest = nullptr;
  if (!take(json::object_member(value, "manifest"), manifest, error)) return std::unexpected(error);
  // The nested manifest goes through the same decoder as the manifest endpoint, so both answers
  // are held to the same rules.
  if (!take(decode_manifest(*manifest), resp.manifest, error))
    return std::unexpected("manifest: " + error);
  return resp;
}

json::Ordered to_json(const UserInfo& user) {
  json::Ordered out = json::Ordered::object();
  out["id"] = user.id;
  out["username"] = user.username;
  out["role"] = user.role;
  return out;
}

json::Ordered to_json(const RegisterResp& resp) {
  json::Ordered out = json::Ordered::object();
  out["ok"] = resp.ok;
  out["status"] = resp.status;
  out["autoApproved"] = resp.autoApproved;
  out["message"] = resp.message;
  return out;
}

json::Ordered to_json(const Manifest& manifest) {
  json::Ordered out = json::Ordered::object();
  out["latestVersion"] = manifest.latestVersion;
  out["minVersion"] = manifest.minVersion;
  out["downloadUrl"] = manifest.downloadUrl;
  out["notes"] = manifest.notes;
  out["maintenance"] = manifest.maintenance;
  out["announcement"] = manifest.announcement;
  out["heartbeatSec"] = manifest.heartbeatSec;
  return out;
}

// Endpoint paths bring their own leading slash: "x/v1" and "/auth/login" give "x/v1/auth/login",
// while a base ending in a slash would give two in a row.
std::string api_url(std::string_view base, std::string_view path) {
  std::string url(base);
  url += path;
  return url;
}

std::expected<json::Value, net::Error> read_json(const net::Response& response) {
  // Tested before parsing, since a body that broke off would otherwise be reported as a decoding
  // failure, or even pass if the part received happened to be complete JSON.
  if (response.body_error) return std::unexpected(net::Error{net::ErrorKind::body, ""});
  auto value = json::parse(response.body);
  // The parser's own message is dropped; callers get only the kind of error.
  if (!value) return std::unexpected(net::Error{net::ErrorKind::decode, ""});
  return std::move(*value);
}

std::string api_error_text(const net::Response& response) {
  // Read as any JSON reader would: a repeated "message" keeps its last value.
  std::expected<json::Value, std::string> value = std::unexpected("");
  if (!response.body_error) value = json::parse_plain(response.body);
  if (value && value->is_object()) {
    // Only the top level counts; a "message" further down is not the server's answer to us.
    auto message = value->find("message");
    if (message != value->end()) {
      if (message->is_string()) return message->get<std::string>();
      // The emptiness test must come before front(), which is undefined on an empty array. With
      // ["a","b"] the result is "a"; with [], a number or [5] the status text is used.
      if (message->is_array() && !message->empty() && message->front().is_string())
        return message->front().get<std::string>();
    }
  }
  return rejected_status_text(response.status);
}

// Used both for a request that got no response and for a response whose body could not be read, so
// the endpoints report the two through one path.
std::string transport_error_text(const net::Error& error) {
  return net::to_string(error);
}

// The strings are taken by value because a coroutine may resume after the caller's arguments are
// gone; the frame owns its copies.
asio::awaitable<std::expected<LoginResp, Text>> Client::post_login(std::string username,
                                                                   std::string password) const {
  auto sent = co_await http_.send(json_post(
      api_url(base_, "/auth/login"), credentials_body(std::move(username), std::move(password))));
  if (!sent) co_return std::unexpected(transport_error_text(sent.error()));
  // Whatever the platform says about a refused sign-in, the user is told the same thing.
  if (!net::is_success(sent->status)) co_return std::unexpected("用户名或密码错误");
  auto record = read_record(*sent, decode_login_resp);
  if (!record) co_return std::unexpected(transport_error_text(record.error()));
  co_return std::move(*record);
}

// Unlike sign-in, a refusal passes on the platform's own message. A success status with ok false
// is still returned as a record, so the caller has to look at ok itself.
asio::awaitable<std::expected<RegisterResp, Text>> Client::post_register(
    std::string username, std::string password) const {
  auto sent =
      co_await http_.send(json_post(api_url(base_, "/auth/register"),
                                    credentials_body(std::move(username), std::move(password))));
  if (!sent) co_return std::unexpected(transport_error_text(sent.error()));
  if (!net::is_success(sent->status)) co_return std::unexpected(api_error_text(*sent));
  auto record = read_record(*sent, decode_register_resp);
  if (!record) co_return std::unexpected(transport_error_text(record.error()));
  co_return std::move(*record);
}

asio::awaitable<std::expected<Manifest, Text>> Client::get_manifest() const {
  net::Request request;
  request.url = api_url(base_, "/client/manifest");
  auto sent = co_await http_.send(std::move(request));
  if (!sent) co_return std::unexpected(transport_error_text(sent.error()));
  // Every status is read: a platform in maintenance may answer 503 with a valid manifest.
  auto record = read_record(*sent, decode_manifest);
  if (!record) co_return std::unexpected(transport_error_text(record.error()));
  co_return std::move(*record);
}

asio::awaitable<HeartbeatOutcome> Client::post_heartbeat(std::string token, std::string os,
                                                         std::string version) const {
  json::Value body = json::Value::object();
  body["os"] = std::move(os);
  body["version"] = std::move(version);
  net::Request request = json_post(api_url(base_, "/client/heartbeat"), body);
  // The token travels only in the authorization field, not in the JSON body.
  request.authorization = "Bearer " + token;
  auto sent = co_await http_.send(std::move(request));
  if (!sent) co_return Failed{transport_error_text(sent.error())};
  // Must come before the general status test, which would also catch 401 and turn it into Failed.
  // LoginRejected is the one outcome that tells the caller the token itself was refused.
  if (sent->status == 401) co_return LoginRejected{};
  // Built from the status alone; a "message" in the body is not consulted here, unlike in
  // registration.
  if (!net::is_success(sent->status)) co_return Failed{rejected_status_text(sent->status)};
  auto record = read_record(*sent, decode_heartbeat_resp);
  if (!record) co_return Failed{transport_error_text(record.error())};
  // The record converts to the HeartbeatResp alternative of the outcome.
  co_return std::move(*record);
}

}  // namespace orvane::api
