// The check of a release before users see it: every entry of a latest.json held to what a client
// of each package kind would do with it, with the client's own update code.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace orvane::release {

struct CheckOptions {
  std::string pubkey;  // the build's key(s), as the `pubkey` setting holds them
  bool require_binding = true;
  std::optional<std::string> previous;  // the previous release's latest.json: a path or https URL
  std::string ca_file;                  // trusted roots for https reads; empty: the system's
};

// One entry of the manifest (key empty: the top-level url) and what the clients make of it.
struct EntryResult {
  std::string key;
  std::string url;
  std::vector<std::string> clients;  // the clients that would take it
  std::optional<std::string> refused_by;
  std::optional<std::string> refusal;  // the client's own text
};

struct Report {
  // Refusals of the manifest as a whole (a version not newer than the previous release's, a
  // client of a system the manifest serves that finds no entry), each "who: text".
  std::vector<std::string> manifest_refusals;
  std::vector<EntryResult> entries;
  bool accepted() const;
};

// Reads the manifest at `source` (a file, whose packages are read from its folder by the last
// segment of their address; or an https URL, whose packages are downloaded) and checks it. The
// error: the manifest (or the previous one) could not be read or decoded.
std::expected<Report, std::string> check_release(const std::string& source,
                                                 const CheckOptions& options);

// The report as lines for a terminal, one per entry, refusals first marked.
std::vector<std::string> report_lines(const Report& report);

}  // namespace orvane::release
