// Strict base64: every text that decodes is the one canonical encoding of its bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto decoded = orvane::update::decode_base64(input)) {
    if (orvane::update::encode_base64(*decoded) != input) __builtin_trap();
  }
  auto again = orvane::update::decode_base64(orvane::update::encode_base64(input));
  if (!again || *again != input) __builtin_trap();
  return 0;
}
