// The release check against releases signed by the real minisign tool: a good one, and each
// fault a client would refuse, read from a folder and from a loopback update host.
#include "release_check.hpp"

#include <functional>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "devplatform/update_host.hpp"
#include "support/update_signing.hpp"

namespace orvane::release {
namespace {

using namespace update::testing;
using nlohmann::json;
using update::encode_base64;

// Builds a release of four packages in a folder, signs each one, writes the manifest beside them
// and compares what check_release reports with the exact text expected. The key pairs are made
// once for the suite, while folder_ and origin_ belong to each test. write_release rewrites every
// package, so a package is spoiled either inside its edit callback, which runs after signing and
// before the manifest is saved, or after it returns. sign_for signs the file as it lies in the
// folder at that moment, so changed bytes have to be written first.
struct Package {
  std::string key;
  std::string name;
  std::string bytes;
};

// Public: the cases' lambdas spoil the release through it.
class ReleaseCheck : public ::testing::Test {
 public:
  // Runs once for the suite, so all tests share both pairs. The folder of keys_ also holds the
  // server certificate, its key and the CA that the live host test uses; other_ holds a second
  // pair that options() does not name.
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    keys_ = *dir_ / "keys";
    other_ = *dir_ / "other";
    make_keys(keys_);
    make_minisign_keys(other_);
  }
  static void TearDownTestSuite() { delete dir_; }

  // A folder named after the test keeps the files of one test out of another's check.
  void SetUp() override {
    folder_ = *dir_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(folder_);
  }

  // The order matters: the fault cases take the Debian package as [1] and the MSI as [2]. The
  // first bytes matter too, since the MSI's content under the setup program's name is refused for
  // its format.
  static std::vector<Package> packages() {
    return {
        {"linux-x86_64", "orvane-0.2.0-x86_64", read_file("/bin/true")},
        {"linux-x86_64-deb", "orvane_0.2.0_amd64.deb",
         "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n"},
        {"windows-x86_64-msi", "orvane-0.2.0-x64.msi", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 msi"},
        {"windows-x86_64-nsis", "orvane-0.2.0-x64-setup.exe", "MZ setup"},
    };
  }

  // Signs name in the folder for version and key, with the pair in signer; its `signature`.
  std::string sign_for(const std::string& name, const std::string& version, const std::string& key,
                       const fs::path& signer) {
    // Version and key are signed along with the package, which ties a signature to one offer. A
    // comment with version:0.1.9 on a 0.2.0 package, for example, is refused for its version
    // although the bytes verify.
    std::string comment = "orvane-update\tversion:" + version + "\tkey:" + key;
    std::string signature = sign(signer, folder_ / name, false, comment);
    // The signature travels inside the manifest, so the folder keeps only the packages and
    // latest.json.
    fs::remove(folder_ / (name + ".minisig"));
    return encode_base64(signature);
  }

  // A release of 0.2.0 in the folder, as the release script writes it; edit changes the manifest
  // after the packages were signed.
  json write_release(const std::function<void(json&)>& edit = {}) {
    json platforms = json::object();
    for (const auto& p : packages()) {
      // Must come before sign_for below, which reads the file from the folder.
      write_file(folder_ / p.name, p.bytes);
      platforms[p.key] = {{"url", origin_ + "/download/" + p.name},
                          {"signature", sign_for(p.name, "0.2.0", p.key, keys_)}};
    }
    json manifest = {
        {"version", "0.2.0"}, {"pub_date", "2026-01-01T00:00:00Z"}, {"platforms", platforms}};
    // The default edit is an empty std::function, and calling that would throw.
    if (edit) edit(manifest);
    write_file(folder_ / "latest.json", manifest.dump());
    return manifest;
  }

  CheckOptions options() const { return {.pubkey = pubkey_setting(keys_)}; }

  // "ok" or the refusal of the entry under key, with the client that refused it.
  static std::string outcome(const Report& report, const std::string& key) {
    for (const auto& entry : report.entries) {
      if (entry.key != key) continue;
      // refused_by is dereferenced whenever refusal is set, so a report has to fill both together.
      // An accepted entry gives "ok", and a key without an entry gives "no entry", which matches
      // no expected text.
      return entry.refusal ? *entry.refused_by + ": " + *entry.refusal : "ok";
    }
    return "no entry";
  }

  static inline ScratchDir* dir_;
  static inline fs::path keys_, other_;
  // Only the live host test replaces this, and it must do so before write_release copies it into
  // the package addresses.
  std::string origin_ = "https://updates.example.invalid";
  fs::path folder_;
};

TEST_F(ReleaseCheck, a_good_release_is_accepted_with_the_clients_of_each_entry) {
  write_release();
  auto report = check_release((folder_ / "latest.json").string(), options());
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->accepted());
  EXPECT_TRUE(report->manifest_refusals.empty());
  std::map<std::string, std::vector<std::string>> clients;
  // Collecting into a map makes the comparison independent of the order of the report's entries.
  for (const auto& entry : report->entries) clients[entry.key] = entry.clients;
  EXPECT_EQ(clients, (std::map<std::string, std::vector<std::string>>{
                         {"linux-x86_64", {"the Linux executable"}},
                         {"linux-x86_64-deb", {"the Debian package"}},
                         {"windows-x86_64-msi", {"the MSI"}},
                         {"windows-x86_64-nsis", {"the setup program"}},
                     }));
  for (const auto& line : report_lines(*report)) EXPECT_TRUE(line.starts_with("ok ")) << line;
}

TEST_F(ReleaseCheck, each_fault_is_refused_with_the_clients_text) {
  const std::string different =
      "The signature was created with a different key than the one provided";
  struct Case {
    const char* what;
    // Spoils the written release; answers the key of the entry that must be refused.
    std::function<std::string(ReleaseCheck&, json&)> spoil;
    // The folder differs for each case, so the text holds a placeholder that the loop below fills
    // in.
    std::string refusal;  // {folder}: the release's folder
  };
  const Case cases[] = {
      {"tampered package",
       [](ReleaseCheck& t, json&) {
         // The manifest keeps the signature made over the original bytes, so one extra byte is
         // enough to break it.
         write_file(t.folder_ / "orvane_0.2.0_amd64.deb", packages()[1].bytes + "x");
         return std::string("linux-x86_64-deb");
       },
       "the Debian package: The signature verification failed"},
      {"signed for another target",
       [](ReleaseCheck& t, json& m) {
         // The file and the key pair stay right; only the signed comment names the setup program's
         // entry instead of the MSI's.
         m["platforms"]["windows-x86_64-msi"]["signature"] =
             t.sign_for("orvane-0.2.0-x64.msi", "0.2.0", "windows-x86_64-nsis", keys_);
         return std::string("windows-x86_64-msi");
       },
       "the MSI: update package signature does not match the offered platform"},
      {"signed for another version",
       [](ReleaseCheck& t, json& m) {
         m["platforms"]["linux-x86_64"]["signature"] =
             t.sign_for("orvane-0.2.0-x86_64", "0.1.9", "linux-x86_64", keys_);
         return std::string("linux-x86_64");
       },
       "the Linux executable: update package signature does not match the offered version"},
      {"http address",
       [](ReleaseCheck&, json& m) {
         // The package and its signature stay valid, which leaves the scheme of the address as the
         // only fault.
         m["platforms"]["windows-x86_64-nsis"]["url"] =
             "http://updates.example.invalid/download/orvane-0.2.0-x64-setup.exe";
         return std::string("windows-x86_64-nsis");
       },
       "the setup program: The update package url must use a secure protocol like `https`."},
      {"signed by an unknown key",
       [](ReleaseCheck& t, json& m) {
         m["platforms"]["linux-x86_64"]["signature"] =
             t.sign_for("orvane-0.2.0-x86_64", "0.2.0", "linux-x86_64", other_);
         return std::string("linux-x86_64");
       },
       "the Linux executable: " + different},
      {"an MSI offered to the setup program's clients",
       [](ReleaseCheck& t, json& m) {
         // Written before signing, so that the signature fits the new bytes and only the format
         // check can refuse the package.
         write_file(t.folder_ / "orvane-0.2.0-x64-setup.exe", packages()[2].bytes);
         m["platforms"]["windows-x86_64-nsis"]["signature"] =
             t.sign_for("orvane-0.2.0-x64-setup.exe", "0.2.0", "windows-x86_64-nsis", keys_);
         return std::string("windows-x86_64-nsis");
       },
       "the setup program: invalid updater binary format"},
      {"a package missing from the folder",
       [](ReleaseCheck& t, json&) {
         fs::remove(t.folder_ / "orvane-0.2.0-x64.msi");
         return std::string("windows-x86_64-msi");
       },
       "the MSI: {folder}/orvane-0.2.0-x64.msi: no such file"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder for each case, fault-0 to fault-6, so nothing spoiled by one case reaches the
    // next.
    folder_ = *dir_ / ("fault-" + std::to_string(n++));
    fs::create_directories(folder_);
    std::string key;
    // spoil runs inside write_release, so key is set by the time it returns.
    write_release([&](json& m) { key = c.spoil(*this, m); });
    auto report = check_release((folder_ / "latest.json").string(), options());
    // A refused release still yields a report; the error side is for a manifest that cannot be
    // decoded, as the next test shows.
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_FALSE(report->accepted());
    std::string expected = c.refusal;
    // 8 is the length of "{folder}"; most cases have no placeholder and keep their text as it is.
    if (auto at = expected.find("{folder}"); at != std::string::npos)
      expected.replace(at, 8, folder_.string());
    EXPECT_EQ(outcome(*report, key), expected);
    // The other entries are still checked, and pass.
    for (const auto& entry : report->entries) {
      if (entry.key == key) continue;
      EXPECT_EQ(outcome(*report, entry.key), "ok") << entry.key;
    }
  }
}

TEST_F(ReleaseCheck, versions_and_entries_the_release_as_a_whole_must_hold) {
  write_release();
  const std::string latest = (folder_ / "latest.json").string();
  const fs::path previous = folder_ / "previous.json";
  struct Case {
    std::string previous_version;
    bool accepted;
  };
  // The release is 0.2.0. A release candidate of the same version ranks below it, so 0.2.0-rc.1
  // counts as older, while an equal version is refused just like a higher one.
  for (const Case& c : {Case{"0.1.0", true}, Case{"0.2.0-rc.1", true}, Case{"0.2.0", false},
                        Case{"v0.3.0", false}}) {
    // The previous manifest has its url and signature at the top level, without a platforms
    // object, and is accepted in that form too.
    write_file(
        previous,
        json{{"version", c.previous_version}, {"url", "https://x.invalid/p"}, {"signature", "c2ln"}}
            .dump());
    CheckOptions o = options();
    o.previous = previous.string();
    auto report = check_release(latest, o);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->accepted(), c.accepted) << c.previous_version;
    if (!c.accepted) {
      ASSERT_EQ(report->manifest_refusals.size(), 1u);
      // The comparison yields 1 for a leading v and 0 otherwise, so substr drops just that letter:
      // "v0.3.0" is reported as 0.3.0.
      EXPECT_EQ(report->manifest_refusals[0],
                "version 0.2.0: not newer than the previous release's " +
                    c.previous_version.substr(c.previous_version[0] == 'v') +
                    ", so no client would install it");
    }
  }

  // A release that serves Windows but leaves out the setup program's kind strands its clients.
  write_release([](json& m) { m["platforms"].erase("windows-x86_64-nsis"); });
  auto report = check_release(latest, options());
  ASSERT_TRUE(report.has_value()) << report.error();
  // With the entry gone there is nothing to attach the refusal to, so it is listed for the
  // manifest as a whole. The text names both keys that were looked up; the remaining MSI entry
  // does not stand in for them.
  EXPECT_EQ(report->manifest_refusals,
            std::vector<std::string>{
                "the setup program: None of the fallback platforms `[\"windows-x86_64-nsis\", "
                "\"windows-x86_64\"]` were found in the response `platforms` object"});

  // A manifest a client cannot decode is no release at all.
  write_file(latest, R"({"platforms": {}})");
  auto undecodable = check_release(latest, options());
  ASSERT_FALSE(undecodable.has_value());
  EXPECT_EQ(undecodable.error(), latest + ": missing field `version`");
}

TEST_F(ReleaseCheck, a_build_that_knows_two_keys_accepts_packages_signed_by_either) {
  write_release([&](json& m) {
    // The same signature is refused in the unknown key case above; here the second key in the
    // setting makes it acceptable. The other three packages stay signed with keys_.
    m["platforms"]["linux-x86_64"]["signature"] =
        sign_for("orvane-0.2.0-x86_64", "0.2.0", "linux-x86_64", other_);
  });
  CheckOptions o = options();
  // The setting takes several public keys separated by commas.
  o.pubkey += "," + pubkey_setting(other_);
  auto report = check_release((folder_ / "latest.json").string(), o);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->accepted());
}

TEST_F(ReleaseCheck, a_live_host_is_read_over_https_with_the_clients_http_code) {
  auto host = devplatform::start_update_host({.cert_file = (keys_ / "server.pem").string(),
                                              .key_file = (keys_ / "server.key").string(),
                                              .root = folder_});
  ASSERT_TRUE(host.has_value()) << host.error();
  // Has to be set before write_release; the real origin is asked from the running host below.
  origin_ = "{{origin}}";
  write_release();
  CheckOptions o = options();
  // The host's certificate comes from the test's own keys, so the check is given the matching CA.
  o.ca_file = (keys_ / "ca.pem").string();
  const std::string url = (*host)->origin() + "/download/latest.json";
  auto report = check_release(url, o);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->accepted());

  // The running host serves the folder's current content, so the change shows without a restart,
  // and the manifest still carries the old signature.
  write_file(folder_ / "orvane-0.2.0-x64.msi", "tampered");
  report = check_release(url, o);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(outcome(*report, "windows-x86_64-msi"), "the MSI: The signature verification failed");
  // A missing package shows up as the host's 404 here, where the folder check names the missing
  // path.
  fs::remove(folder_ / "orvane-0.2.0-x64.msi");
  report = check_release(url, o);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(outcome(*report, "windows-x86_64-msi"),
            "the MSI: `Download request failed with status: 404 Not Found`");
}

}  // namespace
}  // namespace orvane::release
