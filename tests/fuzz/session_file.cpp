// The session file reader takes whatever bytes are on disk.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto session = orvane::decode_session(text)) {
    // Whatever is accepted must write back to bytes that read back the same.
    auto again = orvane::decode_session(orvane::encode_session(*session));
    if (!again || !(*again == *session)) __builtin_trap();
  }
  return 0;
}
