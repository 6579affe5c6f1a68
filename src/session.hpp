// The login session, its file format and the session store.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

struct Session {
  std::string access_token;
  std::string username;
  std::string role;
  bool operator==(const Session&) const = default;
};

// The file's exact bytes: {"access_token":…,"username":…,"role":…}, compact, UTF-8.
std::string encode_session(const Session& session);
// The object form (any member order, extra members ignored) or an array of three strings. None
// for anything else: a missing, repeated or non-string member, trailing text, a byte-order mark,
// ill-formed UTF-8.
std::optional<Session> decode_session(std::string_view text);

// data_dir is the per-user application-data folder, or none when it cannot be resolved; without
// one nothing is read or written.

// The session file's path; makes sure its folder exists (mode 0700). None without a data folder.
std::optional<std::filesystem::path> session_path(
    const std::optional<std::filesystem::path>& data_dir);
// None for a missing file and for anything that is not a regular file of sane size holding a
// session.
std::optional<Session> load_session(const std::optional<std::filesystem::path>& data_dir);
// Replaces session.json atomically (mode 0600). The error is the system's text followed by
// " (os error N)".
std::expected<void, std::string> save_session(const std::optional<std::filesystem::path>& data_dir,
                                              const Session& session);
// Deletes session.json; absent or not, nothing is reported.
void remove_session_file(const std::optional<std::filesystem::path>& data_dir);

}  // namespace orvane
