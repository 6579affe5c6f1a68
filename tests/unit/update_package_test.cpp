// Update packages: kinds by their first bytes, and safe unpacking of zip archives.
#include "update/package.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/update_files.hpp"

namespace orvane::update {
namespace {

using namespace testing;
using namespace std::string_literals;

// A package is followed from raw bytes to a usable installer: its kind is told from its first
// bytes, a zip is unpacked into a scratch folder, and the installer is looked for at the top of
// that folder. Entry names are checked before anything is written, so a refused archive leaves the
// folder empty.
TEST(UpdatePackage, kind_by_first_bytes) {
  struct Case {
    std::string bytes;
    PackageKind kind;
  };
  // Short inputs matter as much as full ones: seven of the eight MSI bytes are still unknown, and
  // `PK00PK` needs the 03 04 after it. The ELF literal is split because `\x7F` would otherwise
  // swallow the `E` as another hex digit.
  const Case cases[] = {
      {"MZ", PackageKind::nsis},
      {"MZ\x90\x00"s, PackageKind::nsis},
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1rest", PackageKind::msi},
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A", PackageKind::unknown},
      {"PK\x03\x04", PackageKind::zip},
      {"PK\x05\x06"s, PackageKind::zip},
      {"PK\x07\x08", PackageKind::zip},
      {"PK00PK\x03\x04", PackageKind::zip},
      {"PK00PK", PackageKind::unknown},
      {"\x7F"
       "ELF\x02",
       PackageKind::elf},
      {"", PackageKind::unknown},
      {"M", PackageKind::unknown},
      {"ZM", PackageKind::unknown},
      {"#!/bin/sh\n", PackageKind::unknown},
      {"!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n", PackageKind::deb},
      {"!<arch>\ndebian-binar", PackageKind::unknown},
      {"!<arch>\nlibfoo.o/       ", PackageKind::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_package_kind(c.bytes), c.kind) << c.bytes;
}

TEST(UpdatePackage, zip_is_unpacked_and_only_its_top_level_searched) {
  ScratchDir dir;
  // `docs/` has an entry of its own but `sub` has none, so unpacking must also create folders that
  // are only implied by a file's path.
  auto archive = make_zip({{"docs/", ""},
                           {"docs/readme.txt", "r"},
                           {"sub/inner.exe", "MZ"},
                           {"说明.txt", "n"},
                           {"Notes.EXE", "MZ"},
                           {"setup.exe", "MZ1"}});
  ASSERT_TRUE(unpack_zip(archive, dir.path()).has_value());
  EXPECT_EQ(listing(dir.path()),
            (std::vector<std::string>{"Notes.EXE", "docs", "docs/readme.txt", "setup.exe", "sub",
                                      "sub/inner.exe", "说明.txt"}));
  EXPECT_EQ(read_file(dir / "setup.exe"), "MZ1");
  EXPECT_EQ(find_installer(dir.path()), dir / "setup.exe");

  ScratchDir nested;
  ASSERT_TRUE(unpack_zip(make_zip({{"sub/inner.msi", "x"}, {"notes.txt", "n"}}), nested.path()));
  // An installer one folder down is not picked up, and the result is simply empty.
  EXPECT_EQ(find_installer(nested.path()), std::nullopt);
}

TEST(UpdatePackage, zip_entries_that_would_land_outside_are_refused_before_writing) {
  // In turn: a parent step, one hidden behind a folder, an absolute path, a backslash step and a
  // drive prefix. The last two are expected to fail on every platform the test runs on.
  for (const std::string name : {"../x", "a/../../x", "/tmp/abs", "..\\x", "C:x"}) {
    ScratchDir dir;
    // The target sits one level down, so a file written to `../x` would land in the scratch folder
    // and show in its listing.
    const auto inside = dir / "unpack";
    fs::create_directory(inside);
    // The harmless entry comes first: unpacking entry by entry would already have written it
    // before reaching the bad name.
    auto result = unpack_zip(make_zip({{"first.exe", "MZ"}, {name, "evil"}}), inside);
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error(), "the archive entry `" + name +
                                  "` would be written outside the folder it is unpacked into");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"unpack"}) << name;
  }
}

TEST(UpdatePackage, broken_zip_gives_the_archive_readers_text) {
  ScratchDir dir;
  auto result = unpack_zip("PK\x03\x04 not really an archive", dir.path());
  ASSERT_FALSE(result.has_value());
  // The wording comes from the archive reader, so only its presence is checked.
  EXPECT_FALSE(result.error().empty());
}

}  // namespace
}  // namespace orvane::update
