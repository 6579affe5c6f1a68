// The page's six commands and the handler that routes calls to them.
#include "commands.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "api.hpp"
#include "update/update.hpp"

namespace orvane {

namespace {

// Runs an asynchronous command on the runtime and answers the call when it ends.
void spawn_answer(const shell::App& app, shell::Reply reply,
                  asio::awaitable<CommandResult> command) {
  asio::co_spawn(
      app.executor(),
      [](shell::Reply reply, asio::awaitable<CommandResult> command) -> asio::awaitable<void> {
        CommandResult result = co_await std::move(command);
        if (result)
          reply.ok(json::dump(*result));
        else
          reply.error(std::move(result.error()));
      }(std::move(reply), std::move(command)),
      asio::detached);
}

// The two arguments of login and register, or the shell's argument text.
struct Credentials {
  std::string username;
  std::string password;
};
std::expected<Credentials, std::string> credentials(const shell::Call& call) {
  auto username = shell::string_arg(call, "username");
  if (!username) return std::unexpected(username.error());
  auto password = shell::string_arg(call, "password");
  if (!password) return std::unexpected(password.error());
  return Credentials{std::move(*username), std::move(*password)};
}

}  // namespace

json::Ordered get_state(const AppState& state) {
  auto session = state.session();
  json::Ordered info;
  info["logged_in"] = session.has_value();
  info["username"] = session ? json::Ordered(session->username) : json::Ordered(nullptr);
  info["role"] = session ? json::Ordered(session->role) : json::Ordered(nullptr);
  info["version"] = state.version;
  return info;
}

void logout(const shell::App& app, AppState& state) { clear_session(app, state); }

asio::awaitable<CommandResult> login(shell::App app, std::shared_ptr<AppState> state,
                                     std::string username, std::string password) {
  auto answer =
      co_await api::post_login(state->client, state->api_base, std::move(username), std::move(password));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // The platform's spelling of the name is the one kept, not what was typed.
  Session session{answer->accessToken, answer->user.username, answer->user.role};
  auto stored = store_login(app, *state, session);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return api::to_json(answer->user);
}

asio::awaitable<CommandResult> register_account(std::shared_ptr<AppState> state,
                                                std::string username, std::string password) {
  auto answer = co_await api::post_register(state->client, state->api_base, std::move(username),
                                            std::move(password));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return api::to_json(*answer);
}

asio::awaitable<CommandResult> fetch_manifest(std::shared_ptr<AppState> state) {
  auto manifest = co_await api::get_manifest(state->client, state->api_base);
  if (!manifest) co_return std::unexpected(std::move(manifest.error()));
  co_return api::to_json(*manifest);
}

asio::awaitable<CommandResult> install_update(shell::App app) {
  auto installed = co_await update::install_update(std::move(app));
  if (!installed) co_return std::unexpected(std::move(installed.error()));
  co_return json::Ordered(*installed);
}

bool handle_command(const shell::App& app, shell::Call& call) {
  const std::string& name = call.name;
  if (name != "get_state" && name != "logout" && name != "login" && name != "register" &&
      name != "fetch_manifest" && name != "install_update")
    return false;

  if (name == "install_update") {
    spawn_answer(app, std::move(call.reply), install_update(app));
    return true;
  }

  // Every other command works on the state the setup hook registered before any call arrives.
  auto state = app.state<AppState>();
  if (!state) {
    call.reply.error("application state is not ready");
    return true;
  }

  if (name == "get_state") {
    call.reply.ok(json::dump(get_state(*state)));
  } else if (name == "logout") {
    logout(app, *state);
    call.reply.ok("null");
  } else if (name == "fetch_manifest") {
    spawn_answer(app, std::move(call.reply), fetch_manifest(state));
  } else {
    auto args = credentials(call);
    if (!args) {
      call.reply.error(std::move(args.error()));
    } else if (name == "login") {
      spawn_answer(app, std::move(call.reply),
                   login(app, state, std::move(args->username), std::move(args->password)));
    } else {
      spawn_answer(app, std::move(call.reply),
                   register_account(state, std::move(args->username), std::move(args->password)));
    }
  }
  return true;
}

}  // namespace orvane
