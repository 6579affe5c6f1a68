// minisign key and signature files, and the whole package check, on arbitrary text.
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "update/base64.hpp"
#include "update/minisign.hpp"

namespace {

using orvane::update::encode_base64;

// A key pair made from a fixed seed at start, so nothing is stored and signatures can be made.
struct Keys {
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  std::string key_id = "fuzzkey1";
  std::string pubkey_setting;
};

const Keys& keys() {
  static const Keys k = [] {
    Keys k;
    if (sodium_init() < 0) __builtin_trap();
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    crypto_sign_seed_keypair(k.public_key, k.secret_key, seed.data());
    std::string bin = "Ed" + k.key_id + std::string(reinterpret_cast<char*>(k.public_key), 32);
    k.pubkey_setting = encode_base64("untrusted comment: fuzz key\n" + encode_base64(bin) + "\n");
    return k;
  }();
  return k;
}

std::string sign(std::string_view message) {
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), keys().secret_key);
  return std::string(reinterpret_cast<char*>(signature), sizeof signature);
}

// The prehashed signature of the package "package"; only the comment changes between inputs.
const std::string& package_signature() {
  static const std::string signature = [] {
    const std::string_view data = "package";
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    return sign(std::string_view(reinterpret_cast<char*>(digest), sizeof digest));
  }();
  return signature;
}

// A signature file over "package" with this trusted comment.
std::string signature_file(std::string_view comment) {
  const std::string& signature = package_signature();
  std::string global = sign(signature + std::string(comment));
  return "untrusted comment: fuzz\n" + encode_base64("ED" + keys().key_id + signature) +
         "\ntrusted comment: " + std::string(comment) + "\n" + encode_base64(global) + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)orvane::update::parse_public_key(text);
  (void)orvane::update::parse_signature(text);
  (void)orvane::update::verify_package(keys().pubkey_setting, encode_base64(text), "package");
  (void)orvane::update::verify_package(text, text, text);

  // Any printable one-line trusted comment signs and verifies; any other package does not.
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
    const std::string file = encode_base64(signature_file(text));
    if (!orvane::update::verify_package(keys().pubkey_setting, file, "package")) __builtin_trap();
    if (orvane::update::verify_package(keys().pubkey_setting, file, text)) {
      if (text != "package") __builtin_trap();
    }
  }
  return 0;
}
