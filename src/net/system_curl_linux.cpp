// Linux: the system's trusted roots as curl finds them; Basic proxy credentials from the proxy's
// address, as curl's own tool sends them.
#include <curl/curl.h>

#include "net/system_curl.hpp"

namespace orvane::net {

SystemCurlOptions system_curl_options() {
  return {.ssl_options = 0, .proxy_auth = static_cast<long>(CURLAUTH_BASIC)};
}

}  // namespace orvane::net
