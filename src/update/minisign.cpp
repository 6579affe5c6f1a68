// minisign keys and signatures, verified with libsodium (Ed25519, BLAKE2b-512).
#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "os/ascii.hpp"
#include "os/utf8.hpp"
#include "update/base64.hpp"

namespace orvane::update {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

std::unexpected<std::string> invalid_encoding() {
  return std::unexpected(std::string("Invalid encoding in minisign data"));
}
std::unexpected<std::string> unexpected_algorithm() {
  return std::unexpected(std::string("Unexpected signature algorithm"));
}
std::unexpected<std::string> verification_failed() {
  return std::unexpected(std::string("The signature verification failed"));
}

// Splits at line feeds; a carriage return before one is dropped. A final line feed ends the last
// line rather than starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// from holds at least N bytes.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& to, std::string_view from) {
  std::copy_n(from.begin(), N, to.begin());
}

bool init_sodium() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Base64 of a key or signature file, decoded to its text. `what` names the value, `source` the
// file it must be the base64 of.
std::expected<std::string, std::string> file_text(std::string_view base64, const char* what,
                                                  const char* source) {
  auto bytes = decode_base64(base64);
  if (!bytes) return std::unexpected(bytes.error());
  if (!os::is_valid_utf8(*bytes))
    return std::unexpected(std::string("the ") + what + " \"" + std::string(base64) +
                           "\" does not decode to UTF-8 text; it must be the base64 of the "
                           "contents of " +
                           source);
  return std::move(*bytes);
}

// The setting holds one key, or the current and the next one while keys are rotated, separated by
// a comma (which base64 never holds), with blanks around it allowed. An empty piece is an empty
// key, which the decoder refuses.
std::vector<std::string_view> split_keys(std::string_view setting) {
  std::vector<std::string_view> keys;
  while (true) {
    const std::size_t end = setting.find(',');
    keys.push_back(os::ascii_trim(setting.substr(0, end)));
    if (end == std::string_view::npos) return keys;
    setting.remove_prefix(end + 1);
  }
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() < 2 || !lines[0].starts_with(untrusted_prefix)) return invalid_encoding();
  auto bin = decode_base64(os::ascii_trim(lines[1]));
  if (!bin || bin->size() != 42) return invalid_encoding();
  if (bin->compare(0, 2, "Ed") != 0) return unexpected_algorithm();
  MinisignPublicKey key;
  copy_bytes(key.key_id, std::string_view(*bin).substr(2, 8));
  copy_bytes(key.key, std::string_view(*bin).substr(10, 32));
  return key;
}

std::expected<MinisignSignature, std::string> parse_signature(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) ||
      !lines[2].starts_with(trusted_prefix))
    return invalid_encoding();
  auto bin = decode_base64(os::ascii_trim(lines[1]));
  if (!bin || bin->size() != 74) return invalid_encoding();
  auto global = decode_base64(os::ascii_trim(lines[3]));
  if (!global || global->size() != 64) return invalid_encoding();

  MinisignSignature sig;
  if (bin->compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else if (bin->compare(0, 2, "Ed") == 0) {
    sig.prehashed = false;
  } else {
    return unexpected_algorithm();
  }
  copy_bytes(sig.key_id, std::string_view(*bin).substr(2, 8));
  copy_bytes(sig.signature, std::string_view(*bin).substr(10, 64));
  sig.trusted_comment = lines[2].substr(trusted_prefix.size());
  copy_bytes(sig.global_signature, *global);
  return sig;
}

std::expected<void, std::string> verify(const MinisignPublicKey& key,
                                        const MinisignSignature& signature, std::string_view data) {
  if (key.key_id != signature.key_id)
    return std::unexpected(
        std::string("The signature was created with a different key than the one provided"));
  if (!init_sodium()) return verification_failed();

  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  int rc;
  if (signature.prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sizeof digest);
    crypto_generichash_update(&state, bytes, data.size());
    crypto_generichash_final(&state, digest, sizeof digest);
    rc = crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest,
                                     key.key.data());
  } else {
    rc =
        crypto_sign_verify_detached(signature.signature.data(), bytes, data.size(), key.key.data());
  }
  if (rc != 0) return verification_failed();

  // The trusted comment is covered by the global signature, so it cannot be edited unnoticed.
  std::string global_message(signature.signature.begin(), signature.signature.end());
  global_message += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key.key.data()) != 0)
    return verification_failed();
  return {};
}

std::expected<std::string, std::string> verify_package(std::string_view pubkey_base64,
                                                       std::string_view signature_base64,
                                                       std::string_view package) {
  std::vector<MinisignPublicKey> keys;
  for (std::string_view one : split_keys(pubkey_base64)) {
    auto key_text = file_text(one, "public key", "the minisign public key file");
    if (!key_text) return std::unexpected(key_text.error());
    auto key = parse_public_key(*key_text);
    if (!key) return std::unexpected(key.error());
    keys.push_back(*key);
  }

  auto signature_text = file_text(signature_base64, "signature",
                                  "the signature file made when the package was built");
  if (!signature_text) return std::unexpected(signature_text.error());
  auto signature = parse_signature(*signature_text);
  if (!signature) return std::unexpected(signature.error());

  // The signature's key ID picks the key; with none matching, verify names the mismatch.
  auto key = std::find_if(keys.begin(), keys.end(), [&](const MinisignPublicKey& k) {
    return k.key_id == signature->key_id;
  });
  if (key == keys.end()) key = keys.begin();
  if (auto ok = verify(*key, *signature, package); !ok) return std::unexpected(ok.error());
  return std::move(signature->trusted_comment);
}

std::optional<std::string> signature_key_id(std::string_view signature_base64) {
  auto text = decode_base64(signature_base64);
  if (!text) return std::nullopt;
  auto signature = parse_signature(*text);
  if (!signature) return std::nullopt;
  // minisign shows the ID as a little-endian number, in hex without leading zeros.
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string id;
  for (auto b = signature->key_id.rbegin(); b != signature->key_id.rend(); ++b) {
    id += hex[*b >> 4];
    id += hex[*b & 0xF];
  }
  id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
  return id;
}

}  // namespace orvane::update
