// The login session, its file format and the session store.
#include "session.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <system_error>

#include "json/strict.hpp"
#include "lib.hpp"
#include "os/file.hpp"
#include "shell/app.hpp"

namespace orvane {

namespace {

constexpr const char* session_file_name = "session.json";

// Far above any real session; a bigger file is not one.
constexpr std::uint64_t max_session_bytes = 64 * 1024;

std::optional<Session> session_from_object(const json::Value& object) {
  auto token = json::string_member(object, "access_token");
  auto username = json::string_member(object, "username");
  auto role = json::string_member(object, "role");
  if (!token || !username || !role) return std::nullopt;
  return Session{*token, *username, *role};
}

std::optional<Session> session_from_array(const json::Value& array) {
  if (array.size() != 3) return std::nullopt;
  for (const auto& item : array)
    if (!item.is_string()) return std::nullopt;
  return Session{array[0].get<std::string>(), array[1].get<std::string>(),
                 array[2].get<std::string>()};
}

void remove_session_file(const shell::App& app) {
  if (auto path = session_path(app)) ::unlink(path->c_str());  // absent or not: nothing to report
}

}  // namespace

AppState::AppState(std::string api_base, net::HttpClient client, std::string version,
                   std::optional<Session> session)
    : api_base(std::move(api_base)),
      client(std::move(client)),
      version(std::move(version)),
      session_(std::move(session)) {}

std::optional<Session> AppState::session() const {
  std::lock_guard lock(session_lock_);
  return session_;
}

void AppState::replace_session(Session session) {
  std::lock_guard lock(session_lock_);
  session_ = std::move(session);
}

void AppState::empty_session() {
  std::optional<Session> dropped;
  std::lock_guard lock(session_lock_);
  dropped.swap(session_);
}


std::string encode_session(const Session& session) {
  json::Ordered object;
  object["access_token"] = session.access_token;
  object["username"] = session.username;
  object["role"] = session.role;
  return json::dump(object);
}

std::optional<Session> decode_session(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::nullopt;
  if (value->is_object()) return session_from_object(*value);
  if (value->is_array()) return session_from_array(*value);
  return std::nullopt;
}

std::optional<std::filesystem::path> session_path(const shell::App& app) {
  auto folder = app.app_data_dir();
  if (!folder) return std::nullopt;
  std::error_code ignored;
  std::filesystem::create_directories(folder->parent_path(), ignored);
  ::mkdir(folder->c_str(), 0700);  // an existing folder keeps its mode
  return *folder / session_file_name;
}

std::optional<Session> load_session(const shell::App& app) {
  auto path = session_path(app);
  if (!path) return std::nullopt;
  os::remove_stale_temporaries(*path);
  // Only a regular file of sane size is read: a folder, a pipe or a device in its place, or a
  // huge file, reads as no session instead of failing, blocking or filling memory.
  auto text = os::read_regular_file(*path, max_session_bytes);
  if (!text) return std::nullopt;
  return decode_session(*text);
}

std::expected<void, std::string> save_session(const shell::App& app, const Session& session) {
  auto path = session_path(app);
  if (!path) return {};  // nowhere to keep it: the sign-in lasts until the process ends
  os::remove_stale_temporaries(*path);
  auto written = os::replace_file(*path, encode_session(session), os::Permissions::owner_only);
  if (!written) return std::unexpected(os::to_string(written.error()));
  return {};
}

void clear_session(const shell::App& app, AppState& state) {
  std::lock_guard store(state.store_lock());
  remove_session_file(app);
  state.empty_session();
}

std::optional<std::string> current_token(const AppState& state) {
  auto session = state.session();
  if (!session) return std::nullopt;
  return std::move(session->access_token);
}

std::expected<void, std::string> store_login(const shell::App& app, AppState& state,
                                             const Session& session) {
  std::lock_guard store(state.store_lock());
  auto saved = save_session(app, session);
  if (!saved) return saved;
  state.replace_session(session);
  return {};
}

bool clear_session_if_token(const shell::App& app, AppState& state,
                            const std::string& rejected_token) {
  std::lock_guard store(state.store_lock());
  if (current_token(state) != rejected_token) return false;
  remove_session_file(app);
  state.empty_session();
  return true;
}

}  // namespace orvane
