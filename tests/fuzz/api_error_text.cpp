// A rejected answer's body is any bytes a server sends; the first two bytes pick the status.
#include <cstddef>
#include <cstdint>
#include <string>

#include "api.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  orvane::net::Response response;
  response.status = 100 + (data[0] << 8 | data[1]) % 900;
  response.body.assign(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string text = orvane::api::api_error_text(response);
  // Either the server's own words, which are inside its body, or the fallback.
  if (text.rfind("请求失败 (", 0) != 0 && !text.empty() &&
      response.body.find('"') == std::string::npos)
    __builtin_trap();
  return 0;
}
