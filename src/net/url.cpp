// The address wrapper over libcurl's URL handle.
#include "net/url.hpp"

#include <curl/curl.h>

#include <cstdlib>

#include "os/ascii.hpp"

namespace orvane::net {

namespace {

// One part of a parsed address; empty when it has none.
std::string part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  // A part the address lacks is reported as an error code, such as no port or no host, so an
  // absent part and a failed lookup both come back empty. The string is curl's allocation and goes
  // back through curl_free.
  if (curl_url_get(handle, which, &value, flags) != CURLUE_OK) return {};
  std::string out = value != nullptr ? value : "";
  curl_free(value);
  return out;
}

}  // namespace

void Url::Release::operator()(Curl_URL* handle) const {
  curl_url_cleanup(handle);
}

std::expected<Url, std::string> Url::from(Handle handle, const char* text, unsigned flags) {
  if (!handle) return std::unexpected(std::string(curl_url_strerror(CURLUE_OUT_OF_MEMORY)));
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, text, flags); rc != CURLUE_OK)
    return std::unexpected(std::string(curl_url_strerror(rc)));
  Url url(std::move(handle));
  CURLU* parsed = url.handle_.get();
  url.text_ = part(parsed, CURLUPART_URL);
  url.scheme_ = os::ascii_lower(part(parsed, CURLUPART_SCHEME));
  url.host_ = os::ascii_lower(part(parsed, CURLUPART_HOST));
  url.port_ = std::atoi(part(parsed, CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
  return url;
}

Url::Url(const Url& other)
    : handle_(curl_url_dup(other.handle_.get())),
      text_(other.text_),
      scheme_(other.scheme_),
      host_(other.host_),
      port_(other.port_) {}

Url& Url::operator=(const Url& other) {
  if (this != &other) *this = Url(other);
  return *this;
}

std::expected<Url, std::string> Url::parse(const std::string& text) {
  return from(Handle(curl_url()), text.c_str(), CURLU_NON_SUPPORT_SCHEME);
}

std::expected<Url, std::string> Url::resolve(const std::string& location) const {
  // Setting an address rewrites the handle in place, so the work is done on a duplicate and this
  // object keeps its own.
  return from(Handle(curl_url_dup(handle_.get())), location.c_str(),
              CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE);
}

}  // namespace orvane::net
