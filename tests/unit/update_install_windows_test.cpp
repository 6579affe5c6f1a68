// The Windows install step's refusals: only an installer, an MSI, or a zip with one at its top
// is started, only of the client's own kind when it knows it, and a refused package leaves
// nothing behind and the shell as it was.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/run_coroutine.hpp"
#include "support/update_files.hpp"
#include "update/install.hpp"

namespace orvane::update {
namespace {

using namespace testing;
using namespace std::string_literals;

TEST(UpdateWindowsInstall, other_packages_are_refused_and_leave_nothing) {
  ScratchDir temporary;
  // The system's temporary folder, where the package would be saved.
  orvane::testing::ScopedEnv tmp("TMP", orvane::testing::utf8(temporary.path()));
  orvane::testing::ScopedEnv temp("TEMP", orvane::testing::utf8(temporary.path()));
  struct Case {
    std::string package;
    std::string error;
    std::optional<std::string> kind = std::nullopt;  // the client's package kind
  };
  const std::string msi = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 installer";
  const std::string invalid = "invalid updater binary format";
  const Case cases[] = {
      {"", invalid},
      {"M", invalid},
      {"\x7F"
       "ELF\x02 executable",
       invalid},
      {"!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n", invalid},
      {"#!/bin/sh\n", invalid},
      {make_zip({{"readme.txt", "r"}, {"bin/setup.exe", "MZ"}}),
       "binary for the current target not found in the archive"},
      {make_zip({{"setup.exe", "MZ"}, {"../x", "evil"}}),
       "the archive entry `../x` would be written outside the folder it is unpacked into"},
      {"PK\x03\x04 not really an archive"s, ""},
      // A client knows how it was installed and takes only its own kind.
      {"MZ setup program", invalid, "msi"},
      {make_zip({{"setup.exe", "MZ"}}), invalid, "msi"},
      {msi, invalid, "nsis"},
      {make_zip({{"package.msi", msi}}), invalid, "nsis"},
      {"MZ setup program", invalid, "deb"},
  };
  int cleaned_up = 0;
  for (const auto& c : cases) {
    auto result = orvane::testing::run(install_package(
        c.package, {.on_windows = {[&] { ++cleaned_up; }}, .package_kind = c.kind}));
    ASSERT_FALSE(result.has_value()) << c.package.size() << " " << c.kind.value_or("no kind");
    if (!c.error.empty()) {
      EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path())) << c.error;
  }
  // The shell is only cleaned up for an installer about to start.
  EXPECT_EQ(cleaned_up, 0);
}

// A standard user's client does not end for an MSI that could never be elevated: it says so, saves
// nothing, starts nothing and leaves the window as it was.
TEST(UpdateWindowsInstall, a_standard_user_is_told_and_the_client_keeps_running) {
  ScratchDir temporary;
  orvane::testing::ScopedEnv tmp("TMP", orvane::testing::utf8(temporary.path()));
  orvane::testing::ScopedEnv temp("TEMP", orvane::testing::utf8(temporary.path()));
  const std::string msi = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 installer";
  int asked = 0;
  int cleaned_up = 0;
  auto standard_user = [&] {
    ++asked;
    return TokenFacts{TokenElevation::plain, false};
  };
  for (const auto& package : {msi, make_zip({{"package.msi", msi}})}) {
    auto result = orvane::testing::run(install_package(
        package, {.on_windows = {[&] { ++cleaned_up; }, standard_user}, .package_kind = "msi"}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "更新需要管理员权限，请联系系统管理员");
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
  }
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(cleaned_up, 0);
}

}  // namespace
}  // namespace orvane::update
