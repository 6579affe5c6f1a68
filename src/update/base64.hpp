// Strict standard base64 (RFC 4648 alphabet, canonical padding, no stray bits).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvane::update {

// The decoded bytes, or one of "Invalid symbol {byte}, offset {offset}.",
// "Invalid input length: {length}", "Invalid last symbol {byte}, offset {offset}.",
// "Invalid padding".
std::expected<std::string, std::string> decode_base64(std::string_view text);

std::string encode_base64(std::string_view bytes);

}  // namespace orvane::update
