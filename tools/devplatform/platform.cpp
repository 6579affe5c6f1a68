// The development platform's endpoints, accounts, tokens and manifest.
#include "devplatform/platform.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace orvane::devplatform {

namespace {

using Json = nlohmann::ordered_json;

// Writes compact JSON with non-ASCII text left as UTF-8. With the replace handler, a string
// holding invalid UTF-8 gets replacement characters where dump would otherwise throw.
std::string dump(const Json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

void answer(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(dump(body), "application/json");
}

// Refusals share one shape, an object with a single message, whatever the status. Handlers return
// void, so they can write "return refuse(...)" to answer and stop in one step.
void refuse(httplib::Response& res, int status, const std::string& message) {
  answer(res, status, Json{{"message", message}});
}

// The request's JSON object, or nothing (and a 400 already answered).
std::optional<Json> body_object(const httplib::Request& req, httplib::Response& res) {
  // With exceptions off, malformed or empty input parses to a discarded value, which is not an
  // object either, so broken JSON and a valid array such as [1] end in the same 400. A caller that
  // gets nothing back must return without answering again.
  Json body = Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object()) {
    refuse(res, 400, "请求体必须是 JSON 对象");
    return std::nullopt;
  }
  return body;
}

// A missing key, null and a value of another type all count as absent: {"username": 5} is treated
// as having no username. An empty string is still present.
std::optional<std::string> string_field(const Json& body, const char* key) {
  auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Folds A to Z only, independent of the locale, so the bytes of multi-byte UTF-8 characters pass
// unchanged. Account keys are made with it, so every lookup by username has to fold its input the
// same way.
std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Every request comes from this machine's own programs only. A web page in the user's browser
// cannot name the loopback address and port as its Host (which defeats DNS rebinding), and cannot
// send an application/json body across sites without a preflight this server never grants
// (which defeats form posts and text/plain posts).
bool from_this_machine(const httplib::Request& req, httplib::Response& res) {
  // Taken from the connection rather than from the options, so the check also holds when the
  // system picked the port.
  const std::string port = std::to_string(req.local_port);
  std::string numeric = "127.0.0.1:", named = "localhost:";
  numeric += port;
  named += port;
  const std::string host = lower_ascii(req.get_header_value("Host"));
  // The header must appear exactly once, because get_header_value reads only one of several. The
  // port is required: "LOCALHOST:8787" passes on port 8787, a bare "localhost" does not.
  if (req.get_header_value_count("Host") != 1 || (host != numeric && host != named)) {
    refuse(res, 403, "只接受发往 " + numeric + " 或 " + named + " 的请求");
    return false;
  }
  if (req.method == "POST") {
    std::string type = req.get_header_value("Content-Type");
    // Parameters and letter case are dropped before comparing: "Application/JSON ; charset=utf-8"
    // is cut to "application/json " and the loop below trims the space. With no semicolon, find
    // gives npos and substr keeps the whole value.
    type = lower_ascii(type.substr(0, type.find(';')));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
    if (type != "application/json") {
      refuse(res, 415, "请求体必须是 application/json");
      return false;
    }
  }
  return true;
}

// Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx), so "张三", six bytes
// long, counts as 2. Length limits thus apply to characters rather than bytes.
std::size_t code_points(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// 16 random bytes become 32 hex digits, and the extra byte in text is for the terminator
// sodium_bin2hex writes. The result is used as a map key without a check for duplicates, which
// relies on 128 random bits not repeating.
std::string new_token() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char text[2 * sizeof bytes + 1];
  sodium_bin2hex(text, sizeof text, bytes, sizeof bytes);
  return text;
}

}  // namespace

Platform::Platform(PlatformOptions options) : options_(std::move(options)) {
  // Safe to call again; randombytes_buf would otherwise initialise on first use, unguarded. Without
  // a source of randomness no token could be made.
  if (sodium_init() < 0) std::abort();
  // The demo account is approved from the start, whatever auto_approve says, and takes the first
  // id. Its key is folded like any other, so registering the same name in another case is refused
  // as taken.
  accounts_[lower_ascii(options_.demo_username)] = {
      std::to_string(next_id_++), options_.demo_username, options_.demo_password, "user", true};
}

void Platform::mount(httplib::Server& server) {
  // Wraps a handler so that from_this_machine runs first and, on refusal, has already answered.
  // Register new routes through it too, or they skip the Host and Content-Type checks. The lambdas
  // keep this, so the Platform must not move or go away while the server can still call them.
  auto bind = [this](void (Platform::*handler)(const httplib::Request&, httplib::Response&)) {
    return [this, handler](const httplib::Request& req, httplib::Response& res) {
      if (from_this_machine(req, res)) (this->*handler)(req, res);
    };
  };
  server.Post("/api/auth/login", bind(&Platform::login));
  server.Post("/api/auth/register", bind(&Platform::register_account));
  server.Get("/api/client/manifest", bind(&Platform::manifest));
  server.Post("/api/client/heartbeat", bind(&Platform::heartbeat));
  server.Post("/dev/revoke", bind(&Platform::revoke));
  server.Post("/dev/approve", bind(&Platform::approve));
  server.Post("/dev/manifest", bind(&Platform::patch_manifest));
  server.Get("/dev/state", bind(&Platform::state));
}

void Platform::login(const httplib::Request& req, httplib::Response& res) {
  auto body = body_object(req, res);
  if (!body) return;
  auto username = string_field(*body, "username");
  auto password = string_field(*body, "password");
  if (!username || !password) return refuse(res, 400, "缺少 username 或 password");

  // Taken after the body is parsed and checked, so a bad request never holds up others. From here
  // on the account lookup and the new token form one step.
  std::lock_guard guard(lock_);
  auto found = accounts_.find(lower_ascii(*username));
  if (found == accounts_.end() || found->second.password != *password)
    return refuse(res, 401, "用户名或密码错误");
  const Account& account = found->second;
  // Tested after the password, so only someone who knows the password learns that the account is
  // still waiting.
  if (!account.approved) return refuse(res, 403, "账号尚未通过审核");

  std::string token = new_token();
  // Stores the folded account key, not the spelling typed at login, because revoke and state match
  // tokens to accounts by it.
  Token entry{found->first, std::nullopt};
  // A lifetime of zero leaves expires empty, and the token then never expires. steady_clock keeps
  // the lifetime unaffected by changes to the system time.
  if (options_.token_ttl.count() > 0)
    entry.expires = std::chrono::steady_clock::now() + options_.token_ttl;
  // Earlier tokens of the account stay valid, so one account can be signed in several times.
  tokens_[token] = entry;
  Json user = {{"id", account.id}, {"username", account.username}, {"role", account.role}};
  answer(res, 200, Json{{"accessToken", token}, {"user", user}});
}

void Platform::register_account(const httplib::Request& req, httplib::Response& res) {
  auto body = body_object(req, res);
  if (!body) return;
  auto username = string_field(*body, "username");
  auto password = string_field(*body, "password");
  if (!username || !password) return refuse(res, 400, "缺少 username 或 password");
  if (code_points(*username) < 3 || code_points(*username) > 32)
    return refuse(res, 400, "用户名长度须为 3 到 32 位");
  if (code_points(*password) < 6) return refuse(res, 400, "密码至少 6 位");

  std::lock_guard guard(lock_);
  std::string key = lower_ascii(*username);
  // The key is folded, so "Alice" and "alice" are the same name, while the account keeps the
  // spelling it was registered with. The check and the insert share one lock, so two simultaneous
  // requests cannot both take the name.
  if (accounts_.count(key) != 0) return refuse(res, 409, "用户名已存在");
  accounts_[key] = {std::to_string(next_id_++), *username, *password, "user",
                    options_.auto_approve};
  bool approved = options_.auto_approve;
  answer(res, 200,
         Json{{"ok", true},
              {"status", approved ? "active" : "pending"},
              {"autoApproved", approved},
              {"message", approved ? "注册成功，请登录" : "注册成功，请等待管理员审核"}});
}

void Platform::manifest(const httplib::Request&, httplib::Response& res) {
  std::lock_guard guard(lock_);
  Json manifest = current_manifest();
  // Under maintenance the platform answers 503, still with the whole manifest.
  bool maintenance = manifest.value("maintenance", false);
  answer(res, maintenance ? 503 : 200, manifest);
}

// Answers 200 with the manifest for a live token, even under maintenance, where the manifest
// endpoint answers 503. It does not extend the token's lifetime.
void Platform::heartbeat(const httplib::Request& req, httplib::Response& res) {
  std::string header = req.get_header_value("Authorization");
  const std::string scheme = "Bearer ";
  // rfind with position 0 tests only the start of the header, making it a prefix check. It is
  // case-sensitive, so "bearer" is not recognised.
  std::string token = header.rfind(scheme, 0) == 0 ? header.substr(scheme.size()) : "";

  std::lock_guard guard(lock_);
  auto found = tokens_.find(token);
  bool expired = found != tokens_.end() && found->second.expires &&
                 *found->second.expires <= std::chrono::steady_clock::now();
  if (found == tokens_.end() || expired) {
    // Expired tokens are removed only here, when one is presented. Until then they stay in tokens_
    // and still count in state and revoke.
    if (expired) tokens_.erase(found);
    return refuse(res, 401, "登录已失效");
  }
  answer(res, 200, Json{{"manifest", current_manifest()}});
}

// The scope depends on the fields given: a token revokes just that one and takes precedence over a
// username, a username revokes all of that account's tokens, and with neither, as in {}, every
// token goes. No match is still a 200, with a count of 0.
void Platform::revoke(const httplib::Request& req, httplib::Response& res) {
  auto body = body_object(req, res);
  if (!body) return;
  auto username = string_field(*body, "username");
  auto token = string_field(*body, "token");

  std::lock_guard guard(lock_);
  int revoked = 0;
  for (auto it = tokens_.begin(); it != tokens_.end();) {
    bool match = token ? it->first == *token
                       : !username || it->second.username_key == lower_ascii(*username);
    if (match) {
      // erase invalidates the iterator and returns the next one, so only the other branch may
      // advance it.
      it = tokens_.erase(it);
      ++revoked;
    } else {
      ++it;
    }
  }
  answer(res, 200, Json{{"revoked", revoked}});
}

void Platform::approve(const httplib::Request& req, httplib::Response& res) {
  auto body = body_object(req, res);
  if (!body) return;
  auto username = string_field(*body, "username");
  if (!username) return refuse(res, 400, "缺少 username");

  std::lock_guard guard(lock_);
  auto found = accounts_.find(lower_ascii(*username));
  if (found == accounts_.end()) return refuse(res, 404, "没有这个账号");
  // Login reads this flag on each attempt, so approval takes effect at the next sign-in. Approving
  // an account twice changes nothing.
  found->second.approved = true;
  answer(res, 200, Json{{"approved", found->second.username}});
}

void Platform::patch_manifest(const httplib::Request& req, httplib::Response& res) {
  auto body = body_object(req, res);
  if (!body) return;
  std::lock_guard guard(lock_);
  // Merges top-level keys only: a nested object replaces the old one whole, and null is stored as
  // a value rather than removing the key. Patches last until current_manifest next loads the file.
  for (const auto& [key, value] : body->items()) patch_[key] = value;
  answer(res, 200, current_manifest());
}

void Platform::state(const httplib::Request&, httplib::Response& res) {
  std::lock_guard guard(lock_);
  Json accounts = Json::array();
  for (const auto& [key, account] : accounts_) {
    int tokens = 0;
    // Goes through all tokens for each account, adding 1 for each match.
    for (const auto& [token, entry] : tokens_) tokens += entry.username_key == key;
    // The password is left out of the listing on purpose; keep it out when adding fields.
    accounts.push_back({{"id", account.id},
                        {"username", account.username},
                        {"role", account.role},
                        {"approved", account.approved},
                        {"tokens", tokens}});
  }
  answer(res, 200, Json{{"accounts", accounts}, {"manifest", current_manifest()}});
}

// Takes no lock itself, so callers must hold lock_: a changed file makes it rewrite
// file_manifest_, patch_ and file_stamp_.
Json Platform::current_manifest() {
  std::error_code error;
  // The stamp is read before the content, so an edit made during the read leaves a different stamp
  // and is picked up by the next call. If the file is missing, error is set and the last good
  // manifest stays in use.
  auto stamp = std::filesystem::last_write_time(options_.manifest_file, error);
  if (!error && stamp != file_stamp_) {
    std::ifstream file(options_.manifest_file, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    Json parsed = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) {
      file_manifest_ = std::move(parsed);
      patch_ = Json::object();  // an edited file takes over from earlier patches
      std::fprintf(stderr, "manifest loaded from %s\n", options_.manifest_file.c_str());
    } else {
      std::fprintf(stderr, "manifest %s is not a JSON object; keeping the previous one\n",
                   options_.manifest_file.c_str());
    }
    // Recorded even when parsing failed, so a broken file is reported once rather than on every
    // request, and is tried again when its time changes.
    file_stamp_ = stamp;
  }
  // Works on a copy, so patches never alter what was read from the file. If no file has loaded
  // yet, the result is an object holding only the patches.
  Json manifest = file_manifest_.is_object() ? file_manifest_ : Json::object();
  for (const auto& [key, value] : patch_.items()) manifest[key] = value;
  return manifest;
}

}  // namespace orvane::devplatform
