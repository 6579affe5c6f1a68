// The update manifest decoder takes any JSON body the update host answers with.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Read as the updater reads a body.
  auto json =
      orvane::json::parse_plain(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!json) return 0;
  auto manifest = orvane::update::decode_manifest(*json);
  if (!manifest) return 0;
  // A decoded manifest always yields an entry or the fallback text, never a crash.
  auto entry = orvane::update::choose_platform(*manifest, {"linux", "x86_64", "msi"});
  if (entry && (entry->url.empty() || !orvane::update::check_absolute_url(entry->url)))
    __builtin_trap();
  return 0;
}
