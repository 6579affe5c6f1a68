// The trusted comment of a package's signature, held against the offer it came with.
#include "update/binding.hpp"

#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

namespace orvane::update {

namespace {

// The views point into the comment given to read_binding, so that text must outlive them. An
// absent field differs from an empty one: "version:" alone sets version to an empty view, which
// counts as named.
struct Binding {
  std::optional<std::string_view> version;
  std::optional<std::string_view> key;
};

enum class Field { version, key };

// Gives at least one field even for empty text, which read_binding relies on when it looks at the
// front. Neighbouring tabs give empty fields: "a\t\tb" becomes "a", "" and "b".
std::vector<std::string_view> split_tabs(std::string_view text) {
  std::vector<std::string_view> fields;
  while (true) {
    const std::size_t end = text.find('\t');
    fields.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return fields;
    text.remove_prefix(end + 1);
  }
}

// A comment that is not ours (minisign's default names a time stamp and a file) names no field.
// A field named twice is an error, since either reading could be the signer's intent.
std::expected<Binding, Field> read_binding(std::string_view comment) {
  const auto fields = split_tabs(comment);
  Binding binding;
  if (fields.front() != "orvane-update") return binding;
  for (std::string_view field : fields) {
    for (auto [name, slot, which] :
         {std::tuple{std::string_view("version:"), &binding.version, Field::version},
          std::tuple{std::string_view("key:"), &binding.key, Field::key}}) {
      if (!field.starts_with(name)) continue;
      // Tested by presence, not by value, so a repeat is refused even when both values are the
      // same.
      if (*slot) return std::unexpected(which);
      *slot = field.substr(name.size());
    }
  }
  return binding;
}

std::unexpected<std::string> version_mismatch() {
  return std::unexpected(
      std::string("update package signature does not match the offered version"));
}

std::unexpected<std::string> platform_mismatch() {
  return std::unexpected(
      std::string("update package signature does not match the offered platform"));
}

}  // namespace

std::expected<void, std::string> check_binding(std::string_view trusted_comment, const Offer& offer,
                                               bool required) {
  auto binding = read_binding(trusted_comment);
  if (!binding) return binding.error() == Field::version ? version_mismatch() : platform_mismatch();
  if (!binding->version) {
    if (required)
      return std::unexpected(
          std::string("update package signature does not name the offered version"));
  } else {
    auto signed_for = parse_offered_version(*binding->version);
    // Equal to the running version is not enough: signed for 1.2.3, offered 1.2.3 and running
    // 1.2.3 is refused, as the last comparison gives 0. This holds whether or not required is set.
    if (!signed_for || compare_versions(*signed_for, offer.version) != 0 ||
        compare_versions(*signed_for, offer.running) <= 0)
      return version_mismatch();
  }
  if (!binding->key) {
    if (required)
      return std::unexpected(
          std::string("update package signature does not name the offered platform"));
  } else {
    const auto keys = platform_keys(offer.target);
    // An empty entry key stands for the top-level url, which names no platform, so whichever of
    // the target's keys was signed will do.
    const bool matches = offer.entry.key.empty()
                             ? std::find(keys.begin(), keys.end(), *binding->key) != keys.end()
                             : *binding->key == offer.entry.key;
    if (!matches) return platform_mismatch();
  }
  return {};
}

}  // namespace orvane::update
