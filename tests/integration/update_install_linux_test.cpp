// The Linux install step: an executable replaced in place, a Debian package installed by the
// system's installer or handed to the desktop's (both waited for), and every other package refused
// with nothing left behind.
#include <elf.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_coroutine.hpp"
#include "support/update_signing.hpp"
#include "update/install.hpp"

namespace orvane::update {
namespace {

using namespace testing;
using namespace std::string_literals;

std::expected<bool, std::string> install_now(std::string package, InstallOptions options = {}) {
  return orvane::testing::run(install_package(std::move(package), std::move(options)));
}

// The first bytes of an ELF file: its header and, for a dynamic object, one program header.
std::string make_elf(unsigned char elf_class, std::uint16_t machine, std::uint16_t type,
                     std::uint32_t program_type = PT_LOAD) {
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = elf_class;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = type;
  header.e_machine = machine;
  header.e_phoff = sizeof header;
  header.e_phentsize = sizeof(Elf64_Phdr);
  header.e_phnum = 1;
  Elf64_Phdr program{};
  program.p_type = program_type;
  std::string bytes(sizeof header + sizeof program, '\0');
  std::memcpy(bytes.data(), &header, sizeof header);
  std::memcpy(bytes.data() + sizeof header, &program, sizeof program);
  return bytes;
}

class UpdateLinuxInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(tmp_);
    fs::create_directory(bin_);
    old_tmpdir_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", tmp_.c_str(), 1);
    fs::copy_file("/bin/true", target_);
    fs::permissions(target_, fs::perms(0750));
    original_ = read_file(target_);
  }
  void TearDown() override {
    if (old_tmpdir_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    }
  }
  // Nothing left behind: no temporary folder, nothing beside the target, the target unchanged.
  void expect_untouched() {
    EXPECT_EQ(read_file(target_), original_);
    EXPECT_EQ(listing(bin_), std::vector<std::string>{"orvane"});
    EXPECT_TRUE(fs::is_empty(tmp_));
  }

  ScratchDir scratch_;
  fs::path tmp_ = scratch_ / "tmp";
  fs::path bin_ = scratch_ / "bin";
  fs::path target_ = bin_ / "orvane";
  std::string original_;
  std::string old_tmpdir_;
};

TEST_F(UpdateLinuxInstall, fixed_and_position_independent_executables_for_this_machine_install) {
  for (const auto& package : {make_elf(ELFCLASS64, EM_X86_64, ET_EXEC),
                              make_elf(ELFCLASS64, EM_X86_64, ET_DYN, PT_INTERP)}) {
    auto result = install_now(package, {.on_linux = {target_}});
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(read_file(target_), package);
  }
}

TEST_F(UpdateLinuxInstall, an_executable_replaces_the_target_keeping_its_mode) {
  const std::string package = read_file("/bin/false");
  auto result = install_now(package, {.on_linux = {target_}});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(*result);
  EXPECT_EQ(read_file(target_), package);
  EXPECT_EQ(fs::status(target_).permissions(), fs::perms(0750));
  EXPECT_EQ(listing(bin_), std::vector<std::string>{"orvane"});
  EXPECT_FALSE(run(quote(target_)));  // it is /bin/false now
}

TEST_F(UpdateLinuxInstall, other_packages_are_refused_and_leave_nothing) {
  struct Case {
    std::string package;
    std::string error;
  };
  const std::string invalid = "invalid updater binary format";
  const Case cases[] = {
      {"", invalid},
      {"\x7F", invalid},
      {"\x7F"
       "E",
       invalid},
      {"\x7F"
       "EL",
       invalid},
      {"#!/bin/sh\necho hi\n", invalid},
      {make_elf(ELFCLASS32, EM_386, ET_EXEC), invalid},
      {make_elf(ELFCLASS64, EM_AARCH64, ET_EXEC), invalid},
      {make_elf(ELFCLASS64, EM_X86_64, ET_DYN), invalid},  // a shared library
      {make_elf(ELFCLASS64, EM_X86_64, ET_REL), invalid},
      {"MZ\x90\x00 setup program"s, invalid},
      {"!<arch>\nlibfoo.o/       ", invalid},
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 installer", invalid},
      {make_zip({{"setup.exe", "MZ"}}), invalid},
      {make_zip({{"readme.txt", "r"},
                 {"bin/orvane",
                  "\x7F"
                  "ELF"}}),
       "binary for the current target not found in the archive"},
      {make_zip({{"../x", "evil"}}),
       "the archive entry `../x` would be written outside the folder it is unpacked into"},
  };
  for (const auto& c : cases) {
    auto result = install_now(c.package, {.on_linux = {target_}});
    ASSERT_FALSE(result.has_value()) << c.package.size();
    EXPECT_EQ(result.error(), c.error);
    expect_untouched();
  }
  EXPECT_FALSE(fs::exists(scratch_ / "x"));
}

TEST_F(UpdateLinuxInstall, a_target_that_cannot_be_replaced_fails_with_the_systems_text) {
  auto result = install_now(read_file("/bin/false"), {.on_linux = {bin_ / "missing" / "orvane"}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
  expect_untouched();
}

// A Debian package goes to stand-ins for pkexec and xdg-open on a private PATH, which record the
// arguments they were given and a copy of the file they were handed, say what they were told to
// on their standard error, and exit with the status they were given.
class UpdateDebHandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(tmp_);
    fs::create_directory(bin_);
    fs::create_directory(records_);
    for (const char* name : {"TMPDIR", "PATH"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("TMPDIR", tmp_.c_str(), 1);
    setenv("PATH", bin_.c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

  void stand_in(const std::string& name, int status, const std::string& says = {}) {
    const fs::path script = bin_ / name;
    write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + quote(records_ / (name + ".args")) +
                           "\nfor last; do :; done\n/bin/cat \"$last\" > " +
                           quote(records_ / (name + ".file")) + "\nprintf '%s' '" + says +
                           "' >&2\nexit " + std::to_string(status) + "\n");
    fs::permissions(script, fs::perms(0755));
  }

  std::optional<std::string> record(const std::string& name) const {
    if (!fs::exists(records_ / name)) return std::nullopt;
    return read_file(records_ / name);
  }

  // The one folder the package was saved in, with the one file in it.
  fs::path saved_package() const {
    std::vector<fs::path> folders{fs::directory_iterator(tmp_), fs::directory_iterator()};
    EXPECT_EQ(folders.size(), 1u);
    if (folders.empty()) return {};
    EXPECT_EQ(fs::status(folders[0]).permissions(), fs::perms::owner_all);
    EXPECT_EQ(listing(folders[0]), std::vector<std::string>{"orvane-update.deb"});
    return folders[0] / "orvane-update.deb";
  }

  ScratchDir scratch_;
  fs::path tmp_ = scratch_ / "tmp";
  fs::path bin_ = scratch_ / "bin";
  fs::path records_ = scratch_ / "records";
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  const std::string package_ =
      "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n"s + '\0' +
      "rest";
};

TEST_F(UpdateDebHandOver, pkexec_installs_and_xdg_open_is_the_fallback_both_waited_for) {
  const std::string not_installed = "error: the update was not installed: ";
  const std::string refused = not_installed + "the authentication was dismissed or refused";
  const std::string no_agent =
      "Error executing command as another user: No authentication agent "
      "found.\n";
  struct Case {
    std::optional<int> pkexec;  // its status; none: no pkexec on PATH
    std::string pkexec_says;
    std::optional<int> opener;  // xdg-open's status; none: no xdg-open on PATH
    std::string outcome;
    bool opened;  // handed to xdg-open, which keeps the saved package when it succeeds
  };
  const Case cases[] = {
      {0, "", 0, "true", false},  // installed
      {100, "E: broken\n", 0, not_installed + "the package installer failed (exit status 100)",
       false},
      {126, "", 0, refused, false},  // the user dismissed the authentication
      // refused, or a failure of pkexec's own: either way not installed, and no second try
      {127,
       "Error executing command as another user: Not authorized\n\nThis incident has been "
       "reported.\n",
       0, refused, false},
      {127, "", 0, refused, false},
      {127, no_agent, 0, "true", true},  // no agent could ask: the software installer may
      {127, no_agent, 4,
       not_installed + "the desktop's software installer could not be opened (exit status 4)",
       true},
      {127, no_agent, std::nullopt,
       not_installed + "no authentication agent could ask for permission", false},
      {std::nullopt, "", 0, "true", true},  // no pkexec at all
      {std::nullopt, "", 3,
       not_installed + "the desktop's software installer could not be opened (exit status 3)",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pkexec " << c.pkexec.value_or(-1) << " " << c.pkexec_says
                                      << ", xdg-open " << c.opener.value_or(-1));
    for (const auto& dir : {bin_, records_, tmp_}) {
      fs::remove_all(dir);
      fs::create_directory(dir);
    }
    if (c.pkexec) stand_in("pkexec", *c.pkexec, c.pkexec_says);
    if (c.opener) stand_in("xdg-open", *c.opener);

    auto result = install_now(package_);
    EXPECT_EQ(result ? (*result ? "true" : "false") : "error: " + result.error(), c.outcome);

    // Each had the whole package while it ran, from the private folder; apt-get is named by its
    // path, never looked up by pkexec.
    const std::string folder = tmp_.string() + "/orvane-update-";
    if (c.pkexec) {
      const auto args = record("pkexec.args");
      ASSERT_TRUE(args);
      EXPECT_TRUE(
          args->starts_with("--disable-internal-agent\n/usr/bin/apt-get\ninstall\n-y\n" + folder))
          << *args;
      EXPECT_TRUE(args->ends_with("/orvane-update.deb\n")) << *args;
      EXPECT_EQ(record("pkexec.file"), package_);
    }
    if (c.opened) {
      const auto args = record("xdg-open.args");
      ASSERT_TRUE(args);
      EXPECT_TRUE(args->starts_with(folder) && args->ends_with("/orvane-update.deb\n")) << *args;
      EXPECT_EQ(record("xdg-open.file"), package_);
    } else {
      EXPECT_EQ(record("xdg-open.args"), std::nullopt);
    }
    if (c.opened && c.outcome == "true") {
      EXPECT_EQ(read_file(saved_package()), package_);
    } else {
      EXPECT_TRUE(fs::is_empty(tmp_));  // the package and its folder are gone
    }
  }
}

TEST_F(UpdateDebHandOver, without_an_installer_it_fails_and_leaves_nothing) {
  write_file(bin_ / "pkexec", "#!/bin/sh\n");  // not executable: not a program on PATH
  // Programs in folders named relative to wherever the client runs are not taken either.
  const fs::path relative = scratch_ / "relative";
  for (const auto& folder : {relative, relative / "sub"}) {
    fs::create_directories(folder);
    for (const char* name : {"pkexec", "xdg-open"}) {
      write_file(folder / name, "#!/bin/sh\n");
      fs::permissions(folder / name, fs::perms(0755));
    }
  }
  setenv("PATH", (bin_.string() + ":.::sub").c_str(), 1);
  const fs::path here = fs::current_path();
  fs::current_path(relative);
  auto result = install_now(package_);
  fs::current_path(here);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "no installer for Debian packages found (neither pkexec nor xdg-open)");
  EXPECT_TRUE(fs::is_empty(tmp_));
}

}  // namespace
}  // namespace orvane::update
