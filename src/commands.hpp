// The page's six commands and the handler that routes calls to them.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "app_state.hpp"
#include "json/strict.hpp"
#include "shell/app.hpp"
#include "shell/command.hpp"

namespace orvane {

// Routes a call by its exact name through the command table. Main-thread commands answer before
// it returns; the others run as tasks on the app's runtime and answer when they end. False when no
// command has the name.
bool handle_command(const shell::App& app, shell::Call& call);

using CommandResult = std::expected<json::Ordered, std::string>;

// {"logged_in":…,"username":…,"role":…,"version":…}; the token is never part of it.
json::Ordered get_state(const AppState& state);
void logout(const shell::App& app, AppState& state);

asio::awaitable<CommandResult> login(shell::App app, std::shared_ptr<AppState> state,
                                     std::string username, std::string password);
asio::awaitable<CommandResult> register_account(std::shared_ptr<AppState> state,
                                                std::string username, std::string password);
asio::awaitable<CommandResult> fetch_manifest(std::shared_ptr<AppState> state);
asio::awaitable<CommandResult> install_update(shell::App app);

}  // namespace orvane
