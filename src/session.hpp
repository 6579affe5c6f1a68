// The login session, its file format and the session store.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

namespace shell {
class App;
}
struct AppState;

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

// The session file's path; makes sure its folder exists (mode 0700). None without a data folder.
std::optional<std::filesystem::path> session_path(const shell::App& app);
std::optional<Session> load_session(const shell::App& app);
// Writes through a temporary file renamed over session.json (mode 0600). The error is the system's
// text followed by " (os error N)".
std::expected<void, std::string> save_session(const shell::App& app, const Session& session);
// Deletes the file (errors ignored), then empties the slot.
void clear_session(const shell::App& app, AppState& state);
std::optional<std::string> current_token(const AppState& state);

// A sign-in's two steps, file then slot, kept whole against a concurrent clear.
std::expected<void, std::string> store_login(const shell::App& app, AppState& state,
                                             const Session& session);
// Clears the login only while its token is still rejected_token, so a sign-in that completed after
// the rejected request was sent stays. True when it cleared.
bool clear_session_if_token(const shell::App& app, AppState& state,
                            const std::string& rejected_token);

}  // namespace orvane
