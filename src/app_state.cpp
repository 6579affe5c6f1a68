// AppState's slot, and the changes of the stored login: file first, memory second.
#include "app_state.hpp"

namespace orvane {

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

void clear_session(const std::optional<std::filesystem::path>& data_dir, AppState& state) {
  std::lock_guard store(state.store_lock());
  remove_session_file(data_dir);
  state.empty_session();
}

std::optional<std::string> current_token(const AppState& state) {
  auto session = state.session();
  if (!session) return std::nullopt;
  return std::move(session->access_token);
}

std::expected<void, std::string> store_login(const std::optional<std::filesystem::path>& data_dir,
                                             AppState& state, const Session& session) {
  std::lock_guard store(state.store_lock());
  auto saved = save_session(data_dir, session);
  if (!saved) return saved;
  state.replace_session(session);
  return {};
}

bool clear_session_if_token(const std::optional<std::filesystem::path>& data_dir, AppState& state,
                            const std::string& rejected_token) {
  std::lock_guard store(state.store_lock());
  if (current_token(state) != rejected_token) return false;
  remove_session_file(data_dir);
  state.empty_session();
  return true;
}

}  // namespace orvane
