// The application root: startup values, the setup hook and the assembly of the shell.
#include "lib.hpp"

#include <cstdio>
#include <exception>

#include "app_state.hpp"
#include "commands.hpp"
#include "config.hpp"
#include "embedded_assets.hpp"
#include "maintenance.hpp"
#include "os/platform.hpp"
#include "os/thread.hpp"
#include "shell/builder.hpp"
#include "update/update.hpp"

namespace orvane {

namespace {

std::expected<void, std::string> setup(const shell::App& app, std::string api_base,
                                       std::string version) {
  auto session = load_session(app.app_data_dir());
  auto client = net::HttpClient::create({.max_body = config::max_response_bytes});
  if (!client) return std::unexpected("failed to create the HTTP client: " + client.error());
  // Its I/O thread posts into the runtime, so it stops before the runtime goes.
  app.on_shutdown([client = *client] { client.stop(); }).keep();
  app.manage(std::make_shared<AppState>(std::move(api_base), std::move(*client), std::move(version),
                                        std::move(session)));
  start_heartbeat_loop(app);
  return {};
}

update::Settings updater_settings() {
  auto config = config::updater();
  update::Settings settings;
  settings.endpoints = std::move(config.endpoints);
  settings.pubkey = std::move(config.pubkey);
  settings.current_version = config::version;
  if (*config::package_kind != '\0') settings.package_kind = config::package_kind;
  settings.max_package_bytes = config.max_package_bytes;
  settings.require_binding = config.require_binding;
  settings.max_manifest_bytes = config::max_response_bytes;
  settings.ca_file = std::move(config.ca_file);
  settings.policy = update::PolicySource{.on_linux = {.file = config.policy_file, .owner = 0},
                                         .on_windows = {.key = config.policy_key}};
  return settings;
}

shell::Context make_context() {
  return {.product_name = config::product_name,
          .identifier = config::identifier,
          .version = config::version,
          .description = config::description,
          .window = {.label = config::window.label,
                     .title = config::window.title,
                     .width = config::window.width,
                     .height = config::window.height,
                     .resizable = config::window.resizable,
                     .centered = config::window.centered,
                     .decorations = config::window.decorations},
          .assets = embedded::assets(),
          .bridge_script = embedded::bridge_script()};
}

// The API base URL: PLATFORM_API_BASE verbatim when set and valid Unicode, else the default.
std::string api_base_from_environment() {
  return os::environment_variable("PLATFORM_API_BASE").value_or(config::default_api_base);
}

}  // namespace

int run() {
  std::string api_base = api_base_from_environment();
  std::string version = config::version;

  shell::Builder builder;
  builder
      .single_instance(
          [](const shell::App& app, const std::vector<std::string>&, const std::string&) {
            app.focus("main");  // a refused focus request changes nothing
          })
      .plugin(update::plugin(updater_settings()))
      .setup([api_base = std::move(api_base), version = std::move(version)](const shell::App& app) {
        return setup(app, api_base, version);
      })
      .commands(handle_command);

  // The context is built on a thread of its own with a large stack, as the shell expects.
  std::optional<shell::Context> context;
  std::string error;
  auto built = os::run_with_stack(std::size_t{8} << 20, [&] {
    try {
      context = make_context();
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  if (!built) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    return 101;
  }
  if (!context) {
    std::fprintf(stderr, "failed to create the generated context: %s\n", error.c_str());
    return 101;
  }

  auto status = builder.run(*context);
  if (!status) {
    std::fprintf(stderr, "应用运行失败：%s\n", status.error().c_str());
    return 101;
  }
  return *status;
}

}  // namespace orvane
