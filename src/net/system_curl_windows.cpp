// Windows: Schannel with the system's certificate store (roots a company installs by policy
// included), revocation checked where the answer can be had, and proxy authentication by
// whichever scheme the proxy offers, Negotiate and NTLM through SSPI as the logged-in user.
#include <curl/curl.h>

#include "net/system_curl.hpp"

namespace orvane::net {

SystemCurlOptions system_curl_options() {
  // An offline or filtered revocation server would otherwise fail every request; a certificate
  // known to be revoked is still refused.
  return {.ssl_options = static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT),
          .proxy_auth = static_cast<long>(CURLAUTH_ANY),
          .proxy_login_as_user = true};
}

}  // namespace orvane::net
