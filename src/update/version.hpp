// Semantic versions: parsing and the order in which an offered version counts as newer.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, empty when absent
  std::vector<std::string> build;  // build-metadata identifiers, empty when absent
};

// MAJOR.MINOR.PATCH[-pre][+build], strictly; the error names what is wrong and where.
std::expected<Version, std::string> parse_version(std::string_view text);
// A version as an update manifest may write it: any leading "v"s dropped, then parse_version.
std::expected<Version, std::string> parse_offered_version(std::string_view text);

// The version written back as MAJOR.MINOR.PATCH[-pre][+build].
std::string version_text(const Version& version);

// Semantic Versioning precedence; at equal precedence the build metadata decides: identifiers
// compared one by one (numeric ones by value, more leading zeros higher at equal value, numeric
// below any other, others by bytes), the shorter list lower, absent metadata lowest.
std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace orvane::update
