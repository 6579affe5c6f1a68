// The platform's answers reach the record decoders as any bytes a server sends.
#include <cstddef>
#include <cstdint>
#include <string>

#include "api.hpp"

namespace {

using namespace orvane;

// Whatever decodes must encode for the page and decode again to the same record.
void manifest_round_trip(const api::Manifest& manifest) {
  auto again = json::parse(json::dump(api::to_json(manifest)));
  if (!again) __builtin_trap();
  auto decoded = api::decode_manifest(json::Value(*again));
  if (!decoded || !(*decoded == manifest)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  net::Response response;
  response.status = 200;
  response.body.assign(reinterpret_cast<const char*>(data), size);

  // Every endpoint reads its body the same way; the body is parsed once and offered to each
  // record's decoder.
  auto value = api::read_json(response);
  if (!value) return 0;
  if (auto manifest = api::decode_manifest(*value)) manifest_round_trip(*manifest);
  if (auto beat = api::decode_heartbeat_resp(*value)) manifest_round_trip(beat->manifest);
  if (auto login = api::decode_login_resp(*value)) {
    auto again = json::parse(json::dump(api::to_json(login->user)));
    if (!again) __builtin_trap();
    auto user = api::decode_user_info(*again);
    if (!user || !(*user == login->user)) __builtin_trap();
  }
  if (auto registered = api::decode_register_resp(*value)) {
    auto again = json::parse(json::dump(api::to_json(*registered)));
    if (!again) __builtin_trap();
    auto decoded = api::decode_register_resp(*again);
    if (!decoded || !(*decoded == *registered)) __builtin_trap();
  }
  return 0;
}
