// The version parser and the update order: a total order on whatever parses.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Two versions from one input, split at the first blank.
  std::size_t blank = text.find(' ');
  auto a = orvane::update::parse_version(text.substr(0, blank));
  if (!a) return 0;
  if (orvane::update::compare_versions(*a, *a) != 0) __builtin_trap();
  if (blank == std::string_view::npos) return 0;
  auto b = orvane::update::parse_version(text.substr(blank + 1));
  if (!b) return 0;
  auto ab = orvane::update::compare_versions(*a, *b);
  auto ba = orvane::update::compare_versions(*b, *a);
  if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) __builtin_trap();
  return 0;
}
