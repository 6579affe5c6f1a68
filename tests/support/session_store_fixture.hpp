// The session store's test fixture: a data folder of its own per test (through XDG_DATA_HOME on
// Linux; under an identifier of its own everywhere), removed afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "app_state.hpp"
#include "session.hpp"
#include "shell/app.hpp"
#include "support/headless_host.hpp"
#include "support/system.hpp"

namespace orvane {

class SessionStore : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::remove_all(folder()); }
  void TearDown() override {
    app_.shutdown();
    std::filesystem::remove_all(folder());
  }

  std::filesystem::path folder() const { return *app_.app_data_dir(); }
  std::filesystem::path file() const { return folder() / "session.json"; }
  std::string file_bytes() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  long entries_in_folder() const {
    return std::distance(std::filesystem::directory_iterator(folder()),
                         std::filesystem::directory_iterator());
  }
  // Something made where the session file belongs that must not be read as a session.
  struct NotASessionFile {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
  };
  // Each in turn reads as no session and is left in place.
  void expect_no_session_from(std::span<const NotASessionFile> cases) {
    for (const auto& c : cases) {
      ASSERT_TRUE(session_path(app_.app_data_dir()));
      c.make(file());
      EXPECT_EQ(load_session(app_.app_data_dir()), std::nullopt) << c.what;
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(file())))
          << c.what << " was removed";
      std::filesystem::remove_all(file());
    }
  }
  AppState make_state(std::optional<Session> session) {
    return AppState("http://127.0.0.1:9", net::HttpClient::create().value(), "0.1.0",
                    std::move(session));
  }

  testing::TempDir root_;
  testing::ScopedEnv data_home_{"XDG_DATA_HOME", root_.path().string()};
  shell::App app_{std::make_shared<shell::HeadlessHost>(),
                  testing::unique_name("test.orvane.session"), 1};
};

}  // namespace orvane
