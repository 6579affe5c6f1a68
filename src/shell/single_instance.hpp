// One running copy per user and identifier. On Linux a lock file decides who runs and a local
// socket beside it carries a later copy's arguments and working directory to the running one; on
// Windows a named mutex in a private namespace of the user's and a named pipe do the same.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvane::shell {

struct Launch {
  std::vector<std::string> args;  // without the program path
  std::string cwd;
  // What lets the running copy take the focus for this launch: the desktop's XDG activation
  // token, or its startup-notification id on X11. Empty when the launcher gave none.
  std::string activation_token;
};

// This process's own arguments (without the program path), working directory and activation
// token.
Launch this_launch();

class SingleInstance {
 public:
  // Either makes this process the running copy for identifier, or hands launch to the running
  // copy (handed_over() is then true and the caller should end). dir holds the lock and socket
  // (unused on Windows). The lock is released by the kernel when its holder dies, so what a crash
  // leaves behind never blocks a new start.
  static std::expected<SingleInstance, std::string> claim(const std::filesystem::path& dir,
                                                          const std::string& identifier,
                                                          const Launch& launch);

  bool handed_over() const;

  // Starts taking launches from later copies; on_launch runs on a listener thread of ours.
  void listen(std::function<void(Launch)> on_launch);

  SingleInstance(SingleInstance&&) noexcept;
  SingleInstance& operator=(SingleInstance&&) noexcept;
  ~SingleInstance();  // stops listening, removes the socket or pipe, releases the lock

 private:
  // What the running copy holds; each system's file defines it and how it is released.
  struct Held;
  struct Release {
    void operator()(Held* held) const;
  };
  using HeldPtr = std::unique_ptr<Held, Release>;

  explicit SingleInstance(HeldPtr held);
  HeldPtr held_;  // null after a hand-over
};

}  // namespace orvane::shell
