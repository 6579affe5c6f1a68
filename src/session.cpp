// The login session, its file format and the session store.
#include "session.hpp"

#include <cstdint>

#include "json/strict.hpp"
#include "os/file.hpp"

namespace orvane {

namespace {

constexpr const char* session_file_name = "session.json";

// Far above any real session; a bigger file is not one.
constexpr std::uint64_t max_session_bytes = std::uint64_t{64} * 1024;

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

}  // namespace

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

std::optional<std::filesystem::path> session_path(
    const std::optional<std::filesystem::path>& folder) {
  if (!folder) return std::nullopt;
  os::create_private_folder(*folder);  // a failure shows in the read, write or delete that follows
  return *folder / session_file_name;
}

std::optional<Session> load_session(const std::optional<std::filesystem::path>& data_dir) {
  auto path = session_path(data_dir);
  if (!path) return std::nullopt;
  os::remove_stale_temporaries(*path);
  // Only a regular file of sane size is read: a folder, a pipe or a device in its place, or a
  // huge file, reads as no session instead of failing, blocking or filling memory.
  auto text = os::read_regular_file(*path, max_session_bytes);
  if (!text) return std::nullopt;
  return decode_session(*text);
}

std::expected<void, std::string> save_session(const std::optional<std::filesystem::path>& data_dir,
                                              const Session& session) {
  auto path = session_path(data_dir);
  if (!path) return {};  // nowhere to keep it: the sign-in lasts until the process ends
  os::remove_stale_temporaries(*path);
  auto written = os::replace_file(*path, encode_session(session), os::Permissions::owner_only);
  if (!written) return std::unexpected(os::to_string(written.error()));
  return {};
}

void remove_session_file(const std::optional<std::filesystem::path>& data_dir) {
  if (auto path = session_path(data_dir)) os::remove_file(*path);
}

}  // namespace orvane
