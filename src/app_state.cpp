// AppState's slot, and the changes of the stored login: file first, memory second.
#include "app_state.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "log/log.hpp"

namespace orvane {

namespace {

// Dotted versions compared as the page compares them: each part read like parseInt (leading
// blanks, a sign, digits; anything else 0), missing parts 0. Negative when a is lower.
int compare_as_page(std::string_view a, std::string_view b) {
  // Always yields at least one part: empty text gives {0}, and a trailing dot adds a final 0.
  auto parts = [](std::string_view text) {
    std::vector<long long> out;
    for (std::size_t start = 0;;) {
      const std::size_t end = std::min(text.find('.', start), text.size());
      const std::string part(text.substr(start, end - start));
      out.push_back(std::strtoll(part.c_str(), nullptr, 10));
      if (end == text.size()) return out;
      start = end + 1;
    }
  };
  const auto pa = parts(a), pb = parts(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const long long x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    // The first differing part decides, as numbers: "1.10" is above "1.9" because 10 > 9, and
    // "1.2" equals "1.2.0" through the padding.
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::string update_record(const api::Manifest& manifest, const std::string& running) {
  // The minimum is tested first, since a version below it is usually below the latest too. Running
  // 1.2 with minimum 1.3 and latest 1.4 is "required"; with minimum 1.1 it is "offered".
  if (compare_as_page(running, manifest.minVersion) < 0)
    return "update required: " + manifest.latestVersion + " (running " + running + ", minimum " +
           manifest.minVersion + ")";
  if (compare_as_page(running, manifest.latestVersion) < 0)
    return "update offered: " + manifest.latestVersion + " (running " + running + ")";
  return "no update offered";
}

}  // namespace

AppState::AppState(std::string api_base, net::HttpClient http, std::string version,
                   std::optional<Session> session)
    : api_base(std::move(api_base)),
      client(std::move(http), this->api_base),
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
  std::optional<Session> dropped;  // destroyed after the lock is released
  std::lock_guard lock(session_lock_);
  dropped.swap(session_);
}

void AppState::note_manifest(const api::Manifest& manifest) const {
  // Built before locking, as it needs only the argument and the constant version.
  std::pair<bool, std::string> now{manifest.maintenance, update_record(manifest, version)};
  std::lock_guard lock(manifest_lock_);
  // The first manifest is recorded only for what it shows beyond the plain view.
  const auto before = shown_.value_or(std::pair<bool, std::string>{false, "no update offered"});
  if (now.first != before.first)
    log::info("manifest", now.first ? "maintenance on" : "maintenance off");
  if (now.second != before.second) log::info("manifest", now.second);
  shown_ = std::move(now);
}

void clear_session(const std::optional<std::filesystem::path>& data_dir, AppState& state) {
  // Lock order is store lock first, then the session lock taken inside the slot's methods.
  std::lock_guard store(state.store_lock());
  remove_session_file(data_dir);
  state.empty_session();
}

std::optional<std::string> current_token(const AppState& state) {
  auto session = state.session();
  if (!session) return std::nullopt;
  // session() returned a copy, so moving the token out leaves the slot untouched.
  return std::move(session->access_token);
}

std::expected<void, std::string> store_login(const std::optional<std::filesystem::path>& data_dir,
                                             AppState& state, const Session& session) {
  std::lock_guard store(state.store_lock());
  auto saved = save_session(data_dir, session);
  // A failed save returns before the slot changes, so memory keeps the session it had.
  if (!saved) return saved;
  state.replace_session(session);
  return {};
}

bool clear_session_if_token(const std::optional<std::filesystem::path>& data_dir, AppState& state,
                            const std::string& rejected_token) {
  std::lock_guard store(state.store_lock());
  // The check and the clearing share one hold of the store lock, so no sign-in can slip in
  // between. An empty slot compares unequal to any token, so it also returns false and the file
  // stays.
  if (current_token(state) != rejected_token) return false;
  remove_session_file(data_dir);
  state.empty_session();
  return true;
}

}  // namespace orvane
