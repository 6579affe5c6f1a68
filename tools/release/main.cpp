// orvane-release-check: checks a latest.json and its packages as the clients of this build would
// take them, before the release is announced.
#include <cstdio>
#include <string>
#include <string_view>

#include "release_check.hpp"

namespace {

constexpr const char* usage =
    "usage: orvane-release-check [--previous LATEST_JSON] [--pubkey KEYS] [--ca-file PEM] "
    "LATEST_JSON\n"
    "  LATEST_JSON  a file (its packages beside it) or an https address (packages downloaded)\n"
    "  --previous   the release before: this one's version must be newer\n"
    "  --pubkey     the keys to verify with (base64 of minisign public key files, "
    "comma-separated)\n"
    "               in place of this build's\n"
    "  --ca-file    trusted roots for https in place of the system's\n";

}  // namespace

// The exit status is the verdict: 2 when the arguments or the key are unusable, before anything is
// read; 1 when a manifest could not be read or something in the release was refused; 0 when the
// report is accepted.
int main(int argc, char** argv) {
  orvane::release::CheckOptions options{.pubkey = ORVANE_RELEASE_PUBKEY,
                                        .require_binding = ORVANE_RELEASE_REQUIRE_BINDING};
  std::string source;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option given as the last argument has no value, so it matches none of the option
    // branches, and its leading dash keeps it from being taken as the source. A lone "--previous"
    // thus prints the usage and exits with 2.
    const bool has_value = i + 1 < argc;
    if (arg == "--previous" && has_value) {
      options.previous = argv[++i];
    } else if (arg == "--pubkey" && has_value) {
      options.pubkey = argv[++i];
    } else if (arg == "--ca-file" && has_value) {
      options.ca_file = argv[++i];
    } else if (!arg.starts_with("-") && source.empty()) {
      source = arg;
    } else {
      std::fputs(usage, stderr);
      return 2;
    }
  }
  if (source.empty()) {
    std::fputs(usage, stderr);
    return 2;
  }
  // Tested after the loop so that --pubkey can fill in for a build without a key.
  if (options.pubkey.empty()) {
    std::fputs(
        "orvane-release-check: this build has no update key (ORVANE_UPDATE_PUBKEY); give "
        "--pubkey\n",
        stderr);
    return 2;
  }

  auto report = orvane::release::check_release(source, options);
  if (!report) {
    std::fprintf(stderr, "REFUSED  %s\n", report.error().c_str());
    return 1;
  }
  for (const auto& line : orvane::release::report_lines(*report)) std::puts(line.c_str());
  return report->accepted() ? 0 : 1;
}
