// The page's six commands and the handler that routes calls to them.
#include "commands.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "api.hpp"
#include "log/log.hpp"
#include "update/update.hpp"

namespace orvane {

namespace {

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

using Task = std::expected<asio::awaitable<CommandResult>, std::string>;

// A command answered on the main thread, before the handler returns; it has no failure.
using OnMainThread = json::Ordered (*)(const shell::App& app, AppState& state);
// A command run as a task on the runtime: its arguments are read on the main thread (an error is
// the shell's text and nothing runs), then the task answers when it ends.
using OnRuntime = Task (*)(const shell::App& app, const std::shared_ptr<AppState>& state,
                           const shell::Call& call);

struct Command {
  std::string_view name;
  std::variant<OnMainThread, OnRuntime> runs;
};

const Command commands[] = {
    {"get_state", [](const shell::App&, AppState& state) { return get_state(state); }},
    {"logout",
     [](const shell::App& app, AppState& state) {
       logout(app, state);
       return json::Ordered(nullptr);
     }},
    {"login",
     [](const shell::App& app, const std::shared_ptr<AppState>& state,
        const shell::Call& call) -> Task {
       auto args = credentials(call);
       if (!args) return std::unexpected(args.error());
       return login(app, state, std::move(args->username), std::move(args->password));
     }},
    {"register",
     [](const shell::App&, const std::shared_ptr<AppState>& state,
        const shell::Call& call) -> Task {
       auto args = credentials(call);
       if (!args) return std::unexpected(args.error());
       return register_account(state, std::move(args->username), std::move(args->password));
     }},
    {"fetch_manifest",
     [](const shell::App&, const std::shared_ptr<AppState>& state, const shell::Call&) -> Task {
       return fetch_manifest(state);
     }},
    {"install_update",
     [](const shell::App& app, const std::shared_ptr<AppState>&, const shell::Call&) -> Task {
       return install_update(app);
     }},
};

// Runs a command's task on the runtime and answers the call when it ends.
void spawn_answer(const shell::App& app, shell::Reply reply,
                  asio::awaitable<CommandResult> command) {
  asio::co_spawn(
      app.executor(),
      [](shell::Reply reply, asio::awaitable<CommandResult> command) -> asio::awaitable<void> {
        CommandResult result = co_await std::move(command);
        if (result)
          reply.ok(*result);
        else
          reply.error(std::move(result.error()));
      }(std::move(reply), std::move(command)),
      asio::detached);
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

void logout(const shell::App& app, AppState& state) {
  clear_session(app.app_data_dir(), state);
  log::info("account", "signed out");
}

asio::awaitable<CommandResult> login(shell::App app, std::shared_ptr<AppState> state,
                                     std::string username, std::string password) {
  auto answer = co_await state->client.post_login(std::move(username), std::move(password));
  if (!answer) {
    log::warn("account", "sign-in refused: " + answer.error());
    co_return std::unexpected(std::move(answer.error()));
  }
  // The platform's spelling of the name is the one kept, not what was typed.
  Session session{answer->accessToken, answer->user.username, answer->user.role};
  auto stored = store_login(app.app_data_dir(), *state, session);
  if (!stored) {
    log::warn("account", "sign-in not kept: " + stored.error());
    co_return std::unexpected(std::move(stored.error()));
  }
  log::info("account", "signed in");
  co_return api::to_json(answer->user);
}

asio::awaitable<CommandResult> register_account(std::shared_ptr<AppState> state,
                                                std::string username, std::string password) {
  auto answer = co_await state->client.post_register(std::move(username), std::move(password));
  if (!answer) {
    log::warn("account", "registration refused: " + answer.error());
    co_return std::unexpected(std::move(answer.error()));
  }
  log::info("account", "registered (" + answer->status +
                           (answer->autoApproved ? ", approved): " : "): ") + answer->message);
  co_return api::to_json(*answer);
}

asio::awaitable<CommandResult> fetch_manifest(std::shared_ptr<AppState> state) {
  auto manifest = co_await state->client.get_manifest();
  if (!manifest) co_return std::unexpected(std::move(manifest.error()));
  state->note_manifest(*manifest);
  co_return api::to_json(*manifest);
}

asio::awaitable<CommandResult> install_update(shell::App app) {
  auto installed = co_await update::install_update(std::move(app));
  if (!installed) co_return std::unexpected(std::move(installed.error()));
  co_return json::Ordered(*installed);
}

bool handle_command(const shell::App& app, shell::Call& call) {
  auto command = std::find_if(std::begin(commands), std::end(commands),
                              [&](const Command& c) { return c.name == call.name; });
  if (command == std::end(commands)) return false;

  // Every command but the update works on the state the setup hook registered before any call
  // arrives; the update needs only the app.
  auto state = app.state<AppState>();
  if (!state && command->name != "install_update") {
    call.reply.error("application state is not ready");
    return true;
  }
  if (auto* now = std::get_if<OnMainThread>(&command->runs)) {
    call.reply.ok((*now)(app, *state));
  } else if (auto task = std::get<OnRuntime>(command->runs)(app, state, call); !task) {
    call.reply.error(std::move(task.error()));
  } else {
    spawn_answer(app, std::move(call.reply), std::move(*task));
  }
  return true;
}

}  // namespace orvane
