// Decoding of the update manifest and the choice of this client's platform entry.
#include "update/manifest.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "net/url.hpp"
#include "os/platform.hpp"

namespace orvane::update {

namespace {

using json::Value;

// The bare std::unexpected converts to whichever std::expected the caller returns, so
// decode_platform and decode_manifest can share it.
std::unexpected<std::string> invalid_type(const std::string& field, const Value& value,
                                          const char* expected) {
  return std::unexpected(json::invalid_type_text(field, value, expected));
}

// Has three outcomes: an error, no value when the member yields none, or a URL that passed
// check_absolute_url. Absence is left to the callers, because a missing URL is always an error in
// a platform entry but at the top level only when there are no platforms.
std::expected<std::optional<std::string>, std::string> optional_url(const Value& object,
                                                                    const std::string& field) {
  auto url = json::optional_string_member(object, "url", field);
  if (!url || !*url) return url;
  if (auto ok = check_absolute_url(**url); !ok)
    return std::unexpected("invalid value for `" + field + "`: " + ok.error());
  return url;
}

// Both members are read before either is reported missing, so a malformed signature is named ahead
// of an absent url. The full path goes into each message, e.g. `platforms.linux-x64.url` for the
// key linux-x64.
std::expected<PlatformEntry, std::string> decode_platform(const std::string& key,
                                                          const Value& value) {
  const std::string field = "platforms." + key;
  if (!value.is_object()) return invalid_type(field, value, "a platform entry object");
  auto url = optional_url(value, field + ".url");
  if (!url) return std::unexpected(url.error());
  auto signature = json::optional_string_member(value, "signature", field + ".signature");
  if (!signature) return std::unexpected(signature.error());
  if (!*url) return std::unexpected("missing field `url` in `" + field + "`");
  if (!*signature) return std::unexpected("missing field `signature` in `" + field + "`");
  return PlatformEntry{std::move(**url), std::move(**signature), key};
}

// Compares characters directly because std::isdigit is undefined for negative char values, which
// bytes outside ASCII can have.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads exactly `digits` digits at pos as a number within [low, high].
std::expected<int, std::string> read_component(std::string_view text, std::size_t& pos,
                                               std::size_t digits, int low, int high,
                                               const char* name) {
  // pos must not exceed the text's size, or this unsigned subtraction would wrap. That holds
  // because pos only ever moves past characters already found to be there.
  if (text.size() - pos < digits)
    return std::unexpected(std::string("the '") + name + "' component could not be parsed");
  int value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    if (!is_digit(text[pos + i]))
      return std::unexpected(std::string("the '") + name + "' component could not be parsed");
    // Callers ask for four digits at most, so the value cannot overflow an int.
    value = value * 10 + (text[pos + i] - '0');
  }
  pos += digits;
  if (value < low || value > high)
    return std::unexpected(std::string("the '") + name + "' component is out of range");
  return value;
}

// Consumes one character out of `allowed`. `after` names the component just read and serves only
// the error text.
std::expected<void, std::string> expect_char(std::string_view text, std::size_t& pos,
                                             std::string_view allowed, const char* after) {
  if (pos < text.size() && allowed.find(text[pos]) != std::string_view::npos) {
    ++pos;
    return {};
  }
  return std::unexpected(std::string("a separator after the '") + after +
                         "' component was expected");
}

// month must be 1 to 12, since it indexes the table; check_rfc3339 has range-checked it by then.
// The century rule gives February 28 days in 1900 and 29 in 2000.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

// One cursor, pos, runs through the text, and each step starts where the last one stopped, so
// their order is the format itself. Only validity is answered; the numbers read are dropped.
std::expected<void, std::string> check_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  auto year = read_component(text, pos, 4, 0, 9999, "year");
  if (!year) return std::unexpected(year.error());
  if (auto ok = expect_char(text, pos, "-", "year"); !ok) return ok;
  auto month = read_component(text, pos, 2, 1, 12, "month");
  if (!month) return std::unexpected(month.error());
  if (auto ok = expect_char(text, pos, "-", "month"); !ok) return ok;
  auto day = read_component(text, pos, 2, 1, 31, "day");
  if (!day) return std::unexpected(day.error());
  // The first check allows up to 31 for any month; this one needs year and month too. 2023-02-29
  // gets through the first and fails here, as that February has 28 days.
  if (*day > days_in_month(*year, *month))
    return std::unexpected(std::string("the 'day' component is out of range"));
  if (auto ok = expect_char(text, pos, "Tt", "day"); !ok) return ok;
  auto hour = read_component(text, pos, 2, 0, 23, "hour");
  if (!hour) return std::unexpected(hour.error());
  if (auto ok = expect_char(text, pos, ":", "hour"); !ok) return ok;
  auto minute = read_component(text, pos, 2, 0, 59, "minute");
  if (!minute) return std::unexpected(minute.error());
  if (auto ok = expect_char(text, pos, ":", "minute"); !ok) return ok;
  // A leap second can only end a minute.
  auto second = read_component(text, pos, 2, 0, *minute == 59 ? 60 : 59, "second");
  if (!second) return std::unexpected(second.error());
  // The fraction is optional and may have any length, as its digits are skipped and not converted,
  // but a point with no digit after it is refused.
  if (pos < text.size() && text[pos] == '.') {
    std::size_t start = ++pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    if (pos == start)
      return std::unexpected(std::string("the 'subsecond' component could not be parsed"));
  }
  // Must come before text[pos] is read below, which would otherwise run past the end. It also
  // makes the offset mandatory: 2024-01-01T00:00:00 is refused.
  if (pos == text.size())
    return std::unexpected(std::string("the 'offset hour' component could not be parsed"));
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else {
    if (text[pos] != '+' && text[pos] != '-')
      return std::unexpected(std::string("the 'offset hour' component could not be parsed"));
    ++pos;
    auto offset_hour = read_component(text, pos, 2, 0, 23, "offset hour");
    if (!offset_hour) return std::unexpected(offset_hour.error());
    // The colon is required, so +05:30 is accepted and +0530 is not.
    if (auto ok = expect_char(text, pos, ":", "offset hour"); !ok) return ok;
    auto offset_minute = read_component(text, pos, 2, 0, 59, "offset minute");
    if (!offset_minute) return std::unexpected(offset_minute.error());
  }
  if (pos != text.size()) return std::unexpected(std::string("unexpected trailing characters"));
  return {};
}

// The scheme is tested before net::Url::parse so that relative text gets its own message. "/a.msi"
// has no colon, and "dir/a:b" fails at the slash before its colon. "host:80" passes this test with
// "host" as its scheme, and the parser decides the rest.
std::expected<void, std::string> check_absolute_url(const std::string& text) {
  // A scheme is a letter followed by letters, digits, "+", "-" or ".", then ":".
  std::size_t colon = text.find(':');
  bool has_scheme =
      colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(text[0]));
  for (std::size_t i = 1; has_scheme && i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    has_scheme = std::isalnum(c) || c == '+' || c == '-' || c == '.';
  }
  if (!has_scheme) return std::unexpected(std::string("relative URL without a base"));

  if (auto url = net::Url::parse(text); !url) return std::unexpected(url.error());
  return {};
}

// Stops at the first problem, so no partly filled manifest is returned. On success exactly one of
// platforms and package is set, which choose_platform relies on.
std::expected<UpdateManifest, std::string> decode_manifest(const Value& value) {
  if (!value.is_object())
    return std::unexpected("invalid type: " + json::describe(value) +
                           ", expected an update manifest object");
  UpdateManifest manifest;

  // `name` is accepted in place of `version`, never beside it.
  auto version_it = value.find("version");
  auto name_it = value.find("name");
  if (version_it != value.end() && name_it != value.end())
    return std::unexpected(
        std::string("duplicate field `version`: `version` and `name` are both set"));
  // At most one of the two members exists at this point, so version_it now refers to that one or
  // to the end. Presence is what counts: a null `version` does not fall back to `name` but fails
  // the string check. Errors from here on say `version` even when the value came from `name`.
  if (version_it == value.end()) version_it = name_it;
  if (version_it == value.end()) return std::unexpected(json::missing_field_text("version"));
  if (!version_it->is_string()) return invalid_type("version", *version_it, "a string");
  auto version = parse_offered_version(version_it->get_ref<const std::string&>());
  if (!version) return std::unexpected("invalid value for `version`: " + version.error());
  manifest.version = std::move(*version);

  auto notes = json::optional_string_member(value, "notes");
  if (!notes) return std::unexpected(notes.error());
  manifest.notes = std::move(*notes);

  auto pub_date = json::optional_string_member(value, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  // The date is kept as the text received; an invalid one rejects the whole manifest.
  if (*pub_date) {
    if (auto ok = check_rfc3339(**pub_date); !ok)
      return std::unexpected("invalid value for `pub_date`: " + ok.error());
    manifest.pub_date = std::move(*pub_date);
  }

  // A null `platforms` counts as absent, and the top-level url and signature are then required. An
  // empty object counts as present, so decoding succeeds but choose_platform finds no entry.
  if (auto it = value.find("platforms"); it != value.end() && !it->is_null()) {
    if (!it->is_object()) return invalid_type("platforms", *it, "a map");
    std::map<std::string, PlatformEntry> platforms;
    // Every entry is decoded, not only this client's, so a malformed entry for another platform
    // also rejects the manifest.
    for (const auto& [key, entry] : it->items()) {
      auto platform = decode_platform(key, entry);
      if (!platform) return std::unexpected(platform.error());
      platforms.emplace(key, std::move(*platform));
    }
    manifest.platforms = std::move(platforms);
  }

  // These two are read even when platforms exist, so a malformed top-level value is still an
  // error; a valid one is then dropped.
  auto url = optional_url(value, "url");
  if (!url) return std::unexpected(url.error());
  auto signature = json::optional_string_member(value, "signature");
  if (!signature) return std::unexpected(signature.error());
  if (!manifest.platforms) {
    if (!*url)
      return std::unexpected(std::string("the `url` field was not set on the updater response"));
    if (!*signature)
      return std::unexpected(
          std::string("the `signature` field was not set on the updater response"));
    manifest.package = PlatformEntry{std::move(**url), std::move(**signature)};
  }
  return manifest;
}

Target current_target(std::optional<std::string> kind) {
  return {std::string(os::os_name()), std::string(os::arch()), std::move(kind)};
}

// The more specific key comes first because choose_platform takes the first match. Windows, x64
// and msi give "windows-x64-msi", then "windows-x64"; without a kind only the second remains.
std::vector<std::string> platform_keys(const Target& target) {
  std::vector<std::string> keys;
  const std::string general = target.os + "-" + target.arch;
  if (target.kind) keys.push_back(general + "-" + *target.kind);
  keys.push_back(general);
  return keys;
}

std::expected<PlatformEntry, std::string> choose_platform(const UpdateManifest& manifest,
                                                          const Target& target) {
  // The package is dereferenced without a test, so a manifest without platforms must have one, as
  // those from decode_manifest do. When platforms exist, there is no fallback to it.
  if (!manifest.platforms) return *manifest.package;
  const std::vector<std::string> keys = platform_keys(target);
  for (const auto& key : keys)
    if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) return it->second;

  // Lists the keys in the order tried, e.g. ["windows-x64-msi", "windows-x64"], so the error shows
  // which entries would have matched.
  std::string list = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) list += (i ? ", \"" : "\"") + keys[i] + "\"";
  list += "]";
  return std::unexpected("None of the fallback platforms `" + list +
                         "` were found in the response `platforms` object");
}

}  // namespace orvane::update
