// minisign public keys and signatures, and the check of a package against them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::update {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, 32> key;
};

struct MinisignSignature {
  bool prehashed;  // "ED": the signature covers the BLAKE2b-512 of the data; "Ed": the data
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, 64> signature;
  std::string trusted_comment;                    // without its "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature;  // over signature || trusted_comment
};

// The text of a public-key file: an untrusted comment line, then the key line.
std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view text);
// The text of a signature file: untrusted comment, signature, trusted comment, global signature.
std::expected<MinisignSignature, std::string> parse_signature(std::string_view text);

// Key IDs must match, the signature must cover data, and the global signature the trusted comment.
std::expected<void, std::string> verify(const MinisignPublicKey& key,
                                        const MinisignSignature& signature, std::string_view data);

// The whole test an update package passes before anything is written: pubkey and signature are
// base64 of the files' texts (as in the settings and the manifest). pubkey may hold two keys while
// keys are rotated, separated by a comma: the signature's key ID picks one, and a
// signature by neither is "The signature was created with a different key than the one provided".
// Answers the signature's trusted comment, which the global signature has vouched for.
std::expected<std::string, std::string> verify_package(std::string_view pubkey_base64,
                                                       std::string_view signature_base64,
                                                       std::string_view package);

// The key ID a signature (base64 of its file, as in the manifest) names, as minisign writes it:
// hexadecimal without leading zeros. None for a value that is not a signature.
std::optional<std::string> signature_key_id(std::string_view signature_base64);

}  // namespace orvane::update
