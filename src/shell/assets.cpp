// Embedded front-end files: lookup by request path and Brotli decompression per request.
#include "shell/assets.hpp"

#include <cstdint>

#include <brotli/decode.h>

namespace orvane::shell {

// A linear scan matches the path exactly and yields a pointer into the caller's span, whose asset
// decompress expands into a fresh string.
const Asset* find_asset(std::span<const Asset> assets, std::string_view path) {
  if (path == "/" || path.empty()) path = "/index.html";
  for (const auto& asset : assets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

std::optional<std::string> decompress(const Asset& asset) {
  std::string out(asset.size, '\0');
  std::size_t size = out.size();
  auto* data = reinterpret_cast<std::uint8_t*>(out.data());
  // size goes in as the capacity and comes back as the bytes written, so a stream that decodes
  // short fails the second test.
  if (BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size, data) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != asset.size) {
    return std::nullopt;
  }
  return out;
}

}  // namespace orvane::shell
