// The update manifest served by the update host, and the choice of this client's package in it.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/strict.hpp"

#include "update/version.hpp"

namespace orvane::update {

struct PlatformEntry {
  std::string url;  // absolute
  std::string signature;
  std::string key;  // its key in `platforms`; empty for the top-level url and signature
};

struct UpdateManifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339, checked
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<PlatformEntry> package;  // the top-level url and signature, when no platforms
};

// Reads a parsed JSON body as an update manifest; members it does not name are ignored. The
// error names the member and the problem, e.g. "missing field `version`" or
// "the `url` field was not set on the updater response".
std::expected<UpdateManifest, std::string> decode_manifest(const json::Value& value);

// The client the package is for: target "linux" or "windows", architecture, package kind
// ("msi", "nsis"; none for an executable that did not come from a package).
struct Target {
  std::string os;
  std::string arch;
  std::optional<std::string> kind;
};
Target current_target(std::optional<std::string> kind);

// The keys under which `platforms` may offer this client's package, in the order they are tried:
// "<os>-<arch>-<kind>" (when the kind is known), then "<os>-<arch>".
std::vector<std::string> platform_keys(const Target& target);

// The manifest's entry for this client: the first of platform_keys in `platforms`, else the
// top-level url and signature.
std::expected<PlatformEntry, std::string> choose_platform(const UpdateManifest& manifest,
                                                          const Target& target);

// RFC 3339 date-time; the error names the component that is wrong.
std::expected<void, std::string> check_rfc3339(std::string_view text);

// An absolute URL that the HTTP client can parse; the error says why not.
std::expected<void, std::string> check_absolute_url(const std::string& text);

}  // namespace orvane::update
