// The login session, its file format and the session store.
#include "session.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include "json/strict.hpp"
#include "lib.hpp"
#include "shell/app.hpp"

namespace orvane {

namespace {

constexpr const char* session_file_name = "session.json";

// The system's description of errno followed by " (os error N)".
std::string os_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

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

// Writes bytes to a new file beside path and renames it over path, so an interrupted write never
// leaves a truncated session behind.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view bytes) {
  std::string temp = path.string() + ".XXXXXX";
  int fd = ::mkstemp(temp.data());  // mode 0600
  if (fd < 0) return std::unexpected(os_error_text(errno));

  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(error));
  };
  for (std::size_t written = 0; written < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(error));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(error));
  }
  return {};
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
  std::ifstream file(*path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) return std::nullopt;
  return decode_session(text);
}

std::expected<void, std::string> save_session(const shell::App& app, const Session& session) {
  auto path = session_path(app);
  if (!path) return {};  // nowhere to keep it: the sign-in lasts until the process ends
  return replace_file(*path, encode_session(session));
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
