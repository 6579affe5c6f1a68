// The compiled-in application settings: identifiers, window, updater, response caps.
#pragma once

#include <string>
#include <vector>

namespace orvane::config {

extern const char* const product_name;  // "Orvane"
extern const char* const identifier;    // the build's ORVANE_APP_ID
extern const char* const version;       // "0.1.0"
extern const char* const description;
extern const char* const default_api_base;  // "https://<ORVANE_PLATFORM_HOST>/api"
// The package this program is built into: "deb", "msi", "nsis", or empty. Each program has its
// own (package_kind.cpp.in), so one build can make a program per package.
extern const char* const package_kind;
// The largest body read from the platform or as an update manifest.
extern const unsigned long long max_response_bytes;

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  unsigned long long max_package_bytes;
  bool require_binding;     // signatures must name the version they were made for
  std::string ca_file;      // development builds only: the roots the update host is trusted by
  std::string policy_file;  // Linux: the administrator's policy, /etc/<identifier>/policies.json
  std::string policy_key;   // Windows: SOFTWARE\Policies\<vendor>\<product>, in HKLM and HKCU
};
UpdaterConfig updater();

struct Window {
  const char* label;
  const char* title;
  int width;
  int height;
  bool resizable;
  bool centered;
  bool decorations;
};
extern const Window window;  // "main", 420 x 660, fixed size, centred, decorated

}  // namespace orvane::config
