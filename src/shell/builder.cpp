// The order in which the application comes up: single instance, facilities, window, setup hook,
// commands, event loop.
#include "shell/builder.hpp"

#include <optional>
#include <utility>

#include "log/log.hpp"
#include "shell/backend.hpp"
#include "shell/dispatch.hpp"
#include "shell/paths.hpp"
#include "shell/single_instance.hpp"

namespace orvane::shell {

// The flag is kept apart from the callback: with an empty callback the application still runs as
// one copy, and a later launch is accepted and then ignored.
Builder& Builder::single_instance(SecondLaunch on_second_launch) {
  single_instance_ = true;
  second_launch_ = std::move(on_second_launch);
  return *this;
}

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::commands(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

std::expected<int, std::string> Builder::run(const Context& context, Backend& backend) {
  // A second copy hands over before anything of its own starts, display included.
  std::optional<SingleInstance> instance;
  if (single_instance_) {
    auto dir = runtime_dir();
    if (!dir) return std::unexpected("no folder for the single-instance lock (HOME is not set)");
    auto claimed = SingleInstance::claim(*dir, context.identifier, this_launch());
    if (!claimed) return std::unexpected(claimed.error());
    if (claimed->handed_over()) {
      log::info("instance", "another copy is running: this launch was handed over to it");
      return 0;
    }
    instance.emplace(std::move(*claimed));
  }

  auto host = backend.start(context);
  if (!host) return std::unexpected(host.error());
  App app(std::move(*host), context.identifier);

  // Listening starts only now because the callback needs the app to post through. It captures
  // copies of the app and the hook, not the builder.
  if (instance) {
    instance->listen([app, on_second_launch = second_launch_](Launch launch) {
      app.post_main([app, on_second_launch, launch = std::move(launch)]() mutable {
        if (!on_second_launch) return;
        // The token belongs to this one launch, so it is set just around the hook and emptied
        // afterwards.
        app.set_launch_activation(std::move(launch.activation_token));
        on_second_launch(app, std::move(launch.args), std::move(launch.cwd));
        app.set_launch_activation({});
      });
    });
  }

  // The first failure ends start-up: if the second of three fails, the third is never called and
  // no window is created.
  for (const auto& plugin : plugins_) {
    auto started = plugin(app);
    if (!started) {
      app.shutdown();
      return std::unexpected(started.error());
    }
  }

  // Starts out disabled, so calls the page makes while the window loads are queued until enable()
  // below.
  Dispatcher dispatcher(app, handler_);
  auto window = backend.create_window(context, app, dispatcher);
  if (!window) {
    app.shutdown();
    return std::unexpected(window.error());
  }
  if (setup_) {
    if (auto ready = setup_(app); !ready) {
      app.shutdown();
      return std::unexpected(ready.error());
    }
  }
  // Comes after the setup hook has succeeded, so commands can rely on what it prepared. Queued
  // calls run right here, before the event loop starts.
  dispatcher.enable();

  auto ended = backend.run_loop();
  instance.reset();  // no more hand-overs to a copy that is ending
  // Runs before the loop's result is looked at, so a failed loop also shuts the application down.
  app.shutdown();
  if (!ended) return std::unexpected(ended.error());
  return 0;
}

}  // namespace orvane::shell
