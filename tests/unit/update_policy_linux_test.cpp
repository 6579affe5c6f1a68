// The Linux update policy: a JSON file honoured only when its owner alone can write it.
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/update_files.hpp"
#include "update/policy.hpp"

namespace orvane::update {
namespace {

using namespace testing;

// The owner that counts is a parameter, so the rows run as any user: the test's own uid stands for
// root's, and a root-owned file is read as the build reads it when the test runs as root.
TEST(UpdatePolicyLinux, only_a_well_formed_file_its_owner_alone_can_write_counts) {
  ScratchDir dir;
  const unsigned me = ::geteuid();
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    mode_t mode = 0644;
    unsigned owner = ::geteuid();
    bool disabled;
    bool noted;
  };
  const Case cases[] = {
      {"missing", std::nullopt, 0644, me, false, false},
      {"disabled", R"({"UpdatesDisabled": true})", 0644, me, true, false},
      {"read only by its owner", R"({"UpdatesDisabled": true})", 0400, me, true, false},
      {"allowed", R"({"UpdatesDisabled": false})", 0644, me, false, false},
      {"other policies only", R"({"Other": 1})", 0644, me, false, false},
      {"owned by another user", R"({"UpdatesDisabled": true})", 0644, me + 1, false, true},
      {"group-writable", R"({"UpdatesDisabled": true})", 0664, me, false, true},
      {"writable by others", R"({"UpdatesDisabled": true})", 0646, me, false, true},
      {"not JSON", R"({"UpdatesDisabled": true)", 0644, me, true, true},
      {"not an object", R"([true])", 0644, me, true, true},
      {"not a boolean", R"({"UpdatesDisabled": 1})", 0644, me, true, true},
      {"empty", "", 0644, me, true, true},
  };
  for (const auto& c : cases) {
    const fs::path file = dir.path() / "policies.json";
    fs::remove(file);
    if (c.content) {
      write_file(file, *c.content);
      ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    }
    const auto policy = read_update_policy({.on_linux = {.file = file, .owner = c.owner}});
    EXPECT_EQ(policy.updates_disabled, c.disabled) << c.name;
    EXPECT_EQ(!policy.note.empty(), c.noted) << c.name << ": " << policy.note;
  }
}

TEST(UpdatePolicyLinux, links_folders_and_a_missing_folder_are_not_policies) {
  ScratchDir dir;
  const fs::path real = dir.path() / "real.json";
  write_file(real, R"({"UpdatesDisabled": true})");
  fs::create_symlink(real, dir.path() / "link.json");
  fs::create_directory(dir.path() / "folder.json");
  auto read = [&](const fs::path& file) {
    return read_update_policy({.on_linux = {.file = file, .owner = ::geteuid()}});
  };
  EXPECT_TRUE(read(real).updates_disabled);
  for (const char* name : {"link.json", "folder.json"}) {
    const auto policy = read(dir.path() / name);
    EXPECT_FALSE(policy.updates_disabled) << name;
    EXPECT_FALSE(policy.note.empty()) << name;
  }
  EXPECT_FALSE(read(dir.path() / "absent" / "policies.json").updates_disabled);
  EXPECT_FALSE(read(real / "policies.json").updates_disabled);  // a file where a folder would be
}

}  // namespace
}  // namespace orvane::update
