// Strict standard base64: every input decodes to exactly one byte string or is refused.
#include "update/base64.hpp"

#include <array>
#include <cstdint>

namespace orvane::update {

namespace {

// Converts between bytes and padded base64 text. Decoding runs in two stages: the leading quads,
// which may hold data only, go through a lookup table in a tight loop, then the last one to four
// symbols go through a slower pass that also handles padding and leftover bits. Errors name the
// offending byte and its offset where there is one. Encoding writes the one form that decoding
// accepts.
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t invalid = 0xFF;
constexpr char pad = '=';

// Inverts the alphabet: 'A' gives 0 and '/' gives 63, while all other bytes, the pad included,
// keep 0xFF, which no six-bit value can equal.
constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& value : table) value = invalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  return table;
}
constexpr auto table = make_table();

// Without the unsigned cast, a byte above 127 would be a negative index where char is signed.
std::uint8_t value_of(char c) {
  return table[static_cast<unsigned char>(c)];
}
unsigned byte_of(char c) {
  return static_cast<unsigned char>(c);
}

// The symbol is shown as its byte number, so a newline reads as 10.
std::unexpected<std::string> invalid_symbol(std::size_t offset, char c) {
  return std::unexpected("Invalid symbol " + std::to_string(byte_of(c)) + ", offset " +
                         std::to_string(offset) + ".");
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  const std::size_t size = text.size();
  const std::size_t rem = size % 4;

  // A lone trailing symbol that is not in the alphabet (a newline, say) is named as such rather
  // than as a length problem.
  if (rem == 1 && text.back() != pad && value_of(text.back()) == invalid)
    return invalid_symbol(size - 1, text.back());

  // Every quad but the last one holds data only; the last one (complete or not) may hold padding.
  std::size_t body_end = size - rem;
  // With whole quads the last one is held back for the padding pass: 8 symbols give 4, while 10
  // symbols keep the 8 set above. Empty text gives 0, so neither loop runs.
  if (rem == 0) body_end = size >= 4 ? size - 4 : 0;

  std::string out;
  out.reserve(size / 4 * 3 + 3);
  for (std::size_t i = 0; i < body_end; i += 4) {
    std::uint32_t quad = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      std::uint8_t v = value_of(text[i + j]);
      if (v == invalid) return invalid_symbol(i + j, text[i + j]);
      quad = quad << 6 | v;
    }
    // Each cast keeps the low eight bits, high byte first: "TWFu" makes 0x4D616E, which comes out
    // as "Man".
    out.push_back(static_cast<char>(quad >> 16));
    out.push_back(static_cast<char>(quad >> 8));
    out.push_back(static_cast<char>(quad));
  }

  std::uint8_t morsels[4] = {0, 0, 0, 0};
  std::size_t morsel_count = 0;
  std::size_t padding_count = 0;
  std::size_t first_padding = 0;
  char last_symbol = 0;
  for (std::size_t i = body_end; i < size; ++i) {
    const char c = text[i];
    if (c == pad) {
      // One symbol carries six bits, less than a byte, so padding cannot start before the third
      // place.
      if (i - body_end < 2) return invalid_symbol(i, c);
      if (padding_count == 0) first_padding = i;
      ++padding_count;
      continue;
    }
    // Data after padding is blamed on the first pad: "QQ=A" reports offset 2.
    if (padding_count > 0) return invalid_symbol(first_padding, pad);
    std::uint8_t v = value_of(c);
    if (v == invalid) return invalid_symbol(i, c);
    last_symbol = c;
    morsels[morsel_count++] = v;
  }

  // The size test lets empty text through, to decode to an empty string; "QUJDR" stops here with
  // length 5.
  if (size > 0 && morsel_count < 2)
    return std::unexpected("Invalid input length: " + std::to_string(body_end + morsel_count));
  // Padding is required, not optional: "TWE=" passes and "TWE" does not.
  if ((padding_count + morsel_count) % 4 != 0)
    return std::unexpected(std::string("Invalid padding"));

  // Two, three or four symbols hold 12, 18 or 24 bits, which make one, two or three whole bytes.
  const std::size_t tail_bytes = morsel_count * 6 / 8;
  // Symbols are packed from the top bit down, so unused bits end up just below the output bytes.
  // "QQ==" gives 0x41000000, the byte 0x41 with nothing left over; "QR==" gives 0x41100000, whose
  // leftover 0x00100000 gets it refused.
  std::uint32_t bits = std::uint32_t{morsels[0]} << 26 | std::uint32_t{morsels[1]} << 20 |
                       std::uint32_t{morsels[2]} << 14 | std::uint32_t{morsels[3]} << 8;
  // Bits of the last symbol that no output byte uses must be zero, so no two texts decode alike.
  if ((bits & 0xFFFFFFFFu >> (tail_bytes * 8)) != 0)
    return std::unexpected("Invalid last symbol " + std::to_string(byte_of(last_symbol)) +
                           ", offset " + std::to_string(body_end + morsel_count - 1) + ".");
  for (std::size_t i = 0; i < tail_bytes; ++i)
    out.push_back(static_cast<char>(bits >> (24 - 8 * i)));
  return out;
}

std::string encode_base64(std::string_view bytes) {
  std::string out;
  // Rounds up to whole quads: 4 bytes reserve 8 symbols.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16 |
                      std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8 |
                      static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[n >> shift & 63]);
  }
  const std::size_t left = bytes.size() - i;
  if (left > 0) {
    // The missing bytes stay zero, which gives the zero leftover bits that decode_base64 insists
    // on. One byte left makes two symbols and two pads, two bytes make three symbols and one pad.
    std::uint32_t n = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (left == 2) n |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out.push_back(alphabet[n >> 18 & 63]);
    out.push_back(alphabet[n >> 12 & 63]);
    out.push_back(left == 2 ? alphabet[n >> 6 & 63] : pad);
    out.push_back(pad);
  }
  return out;
}

}  // namespace orvane::update
