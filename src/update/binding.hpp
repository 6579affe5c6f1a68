// What a package's signature says it was signed for: the version and platform key that the
// operator names in the trusted comment, "orvane-update\tversion:1.2.3\tkey:windows-x86_64-nsis".
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "update/manifest.hpp"
#include "update/version.hpp"

namespace orvane::update {

struct Offer {
  const Version& version;      // the manifest's
  const Version& running;      // the client's own
  const PlatformEntry& entry;  // the entry the client chose
  const Target& target;
};

// The comment must be read only after the global signature held. A version it names must equal
// the offered one and be newer than the running one: "update package signature does not match the
// offered version". A key it names must be the chosen entry's (for the top-level url, one of the
// client's platform keys): "update package signature does not match the offered platform". A
// comment that names no version or no key passes unless `required`: "update package signature
// does not name the offered version", "update package signature does not name the offered
// platform".
std::expected<void, std::string> check_binding(std::string_view trusted_comment, const Offer& offer,
                                               bool required);

}  // namespace orvane::update
