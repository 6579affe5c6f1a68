// The single instance on Linux: a client of the socket that trickles its message holds up nobody;
// the launcher's activation token reaches the running copy's focus request.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/single_instance_fixture.hpp"

using namespace std::chrono_literals;
using orvane::testing::SingleInstanceTest;

namespace {

TEST_F(SingleInstanceTest, a_trickling_client_blocks_nothing) {
  auto first = start({id_});
  ASSERT_EQ(first->line(), "plugin");
  ASSERT_EQ(first->line(), "ready");

  // Connects and sends a byte now and then, never finishing its message.
  const auto socket_path = dir_ / (id_ + ".sock");
  std::atomic<bool> stop = false;
  std::jthread trickler([&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    while (!stop) {
      ::send(fd, "x", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(200ms);
    }
    ::close(fd);
  });
  std::this_thread::sleep_for(300ms);

  auto second = start({id_, "after"});
  EXPECT_EQ(second->exit_status(), 0);
  EXPECT_EQ(first->line(), launch_line(dir_.path(), {id_, "after"}));
  EXPECT_EQ(first->exit_status(), 0);  // ends although the trickler is still connected
  stop = true;
}

TEST_F(SingleInstanceTest, the_later_launchs_activation_token_goes_with_the_focus_request) {
  struct Case {
    std::optional<std::string> wayland, x11;
    std::string request;
  };
  for (const auto& [wayland, x11, request] : {
           Case{"wl-token", std::nullopt, "focus main token=wl-token"},
           Case{std::nullopt, "x11-id_TIME42", "focus main token=x11-id_TIME42"},
           Case{"wl-token", "x11-id", "focus main token=wl-token"},
           Case{std::nullopt, std::nullopt, "focus main"},
       }) {
    auto first = start({id_});
    ASSERT_EQ(first->line(), "plugin");
    ASSERT_EQ(first->line(), "ready");
    {
      orvane::testing::ScopedEnv xdg("XDG_ACTIVATION_TOKEN", wayland);
      orvane::testing::ScopedEnv startup("DESKTOP_STARTUP_ID", x11);
      EXPECT_EQ(start({id_})->exit_status(), 0);
    }
    EXPECT_EQ(first->line(), launch_line(dir_.path(), {id_}));
    EXPECT_EQ(first->line(), request);
    EXPECT_EQ(first->exit_status(), 0);
  }
}

}  // namespace
