// What each system adds to every request's curl options: TLS settings, and how a proxy that asks
// for credentials is answered. One file per system.
#pragma once

namespace orvane::net {

struct SystemCurlOptions {
  long ssl_options = 0;  // CURLOPT_SSL_OPTIONS, and CURLOPT_PROXY_SSL_OPTIONS for an HTTPS proxy
  long proxy_auth = 0;   // CURLOPT_PROXYAUTH
  // A proxy whose address carries no credentials gets the logged-in user's own, through the
  // system's security package; curl never sees a password.
  bool proxy_login_as_user = false;
};

SystemCurlOptions system_curl_options();

}  // namespace orvane::net
