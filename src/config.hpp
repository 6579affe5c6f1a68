// The compiled-in application context: identifiers, window, updater settings.
#pragma once

#include <string>
#include <vector>

#include "shell/builder.hpp"

namespace orvane::config {

extern const char* const product_name;  // "Orvane"
extern const char* const identifier;    // the build's ORVANE_APP_ID
extern const char* const version;       // "0.1.0"
extern const char* const description;
extern const char* const default_api_base;  // "https://<ORVANE_PLATFORM_HOST>/api"
extern const char* const package_kind;      // the build's ORVANE_PACKAGE_KIND: "deb", or empty
// The largest body read from the platform or as an update manifest.
extern const unsigned long long max_response_bytes;

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  unsigned long long max_package_bytes;
  std::string ca_file;  // development builds only: the roots the update host is trusted by
};
UpdaterConfig updater();

shell::WindowConfig main_window();

// The whole context, with the embedded front end. Large tables live in static storage; this only
// gathers references to them.
shell::Context make_context();

}  // namespace orvane::config
