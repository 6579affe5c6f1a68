// A tiny application for the single-instance tests: the builder over the headless backend.
//   shell_instance_probe <identifier> [args...]
// Prints "plugin" and "ready" as it comes up, and "launch <cwd>|<arg>|<arg>..." when a later copy
// hands over (its identifier is its first argument), then the focus request it made
// ("focus main", "focus main token=<token>"), then ends. Gives up after 60 seconds so a
// failed test leaves nothing behind.
#include <cstdio>
#include <string>
#include <thread>

#include "shell/builder.hpp"
#include "support/headless_host.hpp"

using namespace orvane::shell;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  HeadlessBackend backend;
  std::jthread give_up([&](const std::stop_token& stop) {
    for (int i = 0; i < 600 && !stop.stop_requested(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    backend.quit();
  });

  Builder builder;
  builder
      .single_instance(
          [&](const App& app, const std::vector<std::string>& args, const std::string& cwd) {
            std::string line = "launch " + cwd;
            for (const auto& arg : args) line += "|" + arg;
            app.focus("main");
            line += "\nfocus " + backend.host()->focus_requests().back();
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
            backend.quit();
          })
      .plugin([](const App&) -> std::expected<void, std::string> {
        std::printf("plugin\n");
        return {};
      })
      .setup([](const App&) -> std::expected<void, std::string> {
        std::printf("ready\n");
        std::fflush(stdout);
        return {};
      });
  Context context;
  context.identifier = argv[1];
  auto status = builder.run(context, backend);
  give_up.request_stop();
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().c_str());
    return 101;
  }
  return *status;
}
