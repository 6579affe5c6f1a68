// The application root: startup values, the setup hook and the assembly of the shell.
#include "lib.hpp"

#include <cstdio>
#include <exception>

#include <asio/post.hpp>

#include "app_state.hpp"
#include "commands.hpp"
#include "config.hpp"
#include "embedded_assets.hpp"
#include "log/log.hpp"
#include "maintenance.hpp"
#include "os/platform.hpp"
#include "os/thread.hpp"
#include "shell/builder.hpp"
#include "shell/paths.hpp"
#include "shell/web_view_version.hpp"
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
  // Asked while the page loads, the system's proxy answer is there for the page's first request.
  asio::post(app.executor(), [client = *client, url = api_base] { client.decide_proxy(url); });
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

// The support log, unless ORVANE_LOG is "off"; "debug" adds a line per request.
void open_log() {
  const auto mode = os::environment_variable("ORVANE_LOG").value_or("");
  if (mode == "off") return;
  if (auto folder = shell::log_dir(config::identifier))
    log::open({.folder = *folder, .debug = mode == "debug"});
}

std::string start_record(const std::string& api_base) {
  const std::string package = *config::package_kind != '\0' ? config::package_kind : "none";
  return std::string("version ") + config::version + ", package " + package + ", " +
         std::string(os::os_name()) + " " + os::os_version() + " " + std::string(os::arch()) +
         ", web view " + shell::web_view_version() + ", platform " + log::host_of(api_base);
}

// A failed start: on standard error for a terminal, and in the log for a windowed program.
int start_failed(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  log::error("start", text);
  return 101;
}

int run_client(std::string api_base) {
  std::string version = config::version;

  shell::Builder builder;
  builder
      .single_instance(
          [](const shell::App& app, const std::vector<std::string>&, const std::string&) {
            log::info("instance", "a later launch was handed over to this copy");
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
  if (!built) return start_failed("unable to create thread with 8MiB stack");
  if (!context) return start_failed("failed to create the generated context: " + error);

  auto status = builder.run(*context);
  if (!status) return start_failed("应用运行失败：" + status.error());
  return *status;
}

}  // namespace

int run() {
  std::string api_base = api_base_from_environment();
  open_log();
  log::info("start", start_record(api_base));
  const int status = run_client(std::move(api_base));
  log::info("end", "exit status " + std::to_string(status));
  log::close();
  return status;
}

}  // namespace orvane
