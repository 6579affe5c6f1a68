// The updater's tests' keys and signatures, made by the real tools (Linux): the development
// host's key script and minisign.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/update_files.hpp"
#include "update/base64.hpp"

namespace orvane::update::testing {

// Runs a shell command with its output discarded; true when it exited with 0.
inline bool run(const std::string& command) {
  int status = std::system((command + " >/dev/null 2>&1 </dev/null").c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline std::string quote(const fs::path& path) {
  // Built by appending: g++ 12 at -O2 warns falsely (-Wrestrict) on "'" + std::string.
  std::string quoted = "'";
  quoted += path.string();
  quoted += '\'';
  return quoted;
}

// The development host's keys (CA, server certificate, minisign pair) made in dir by its script.
inline void make_keys(const fs::path& dir) {
  if (!run(std::string(ORVANE_MAKE_UPDATE_KEYS) + " keys " + quote(dir)))
    throw std::runtime_error("make-update-keys.sh failed");
}

// A second minisign key pair, in dir as minisign.pub and minisign.key.
inline void make_minisign_keys(const fs::path& dir) {
  fs::create_directories(dir);
  if (!run("minisign -G -W -p " + quote(dir / "minisign.pub") + " -s " +
           quote(dir / "minisign.key")))
    throw std::runtime_error("minisign -G failed");
}

// The `pubkey` setting for the key pair in dir.
inline std::string pubkey_setting(const fs::path& dir) {
  return encode_base64(read_file(dir / "minisign.pub"));
}

// Signs file with the key pair in dir, prehashed unless legacy; answers the signature file's text.
inline std::string sign(const fs::path& dir, const fs::path& file, bool legacy = false,
                        const std::string& trusted_comment = {}) {
  fs::path sig = file.string() + ".minisig";
  std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                        quote(dir / "minisign.key") + " -m " + quote(file) + " -x " + quote(sig);
  if (!trusted_comment.empty()) command += " -t '" + trusted_comment + "'";
  if (!run(command)) throw std::runtime_error("minisign -S failed");
  return read_file(sig);
}

}  // namespace orvane::update::testing
