// An address parsed once, by the parser libcurl's transfers use, so that what a check or a proxy
// decision looked at is what the request goes to.
#pragma once

#include <expected>
#include <memory>
#include <string>

struct Curl_URL;  // libcurl's CURLU

namespace orvane::net {

class Url {
 public:
  // An absolute address of any scheme (the caller decides which it speaks). The error is curl's
  // text: "Bad scheme", "No host part in the URL", "Malformed input to a URL function", ...
  static std::expected<Url, std::string> parse(const std::string& text);

  Url(const Url& other);
  Url& operator=(const Url& other);
  Url(Url&&) noexcept = default;
  Url& operator=(Url&&) noexcept = default;
  ~Url() = default;

  // Where a redirect's location leads from this address: absolute, or relative to it. Spaces and
  // bytes a URL cannot hold are percent-encoded, as curl does when it follows one.
  std::expected<Url, std::string> resolve(const std::string& location) const;

  const std::string& text() const { return text_; }      // the whole address, as curl writes it
  const std::string& scheme() const { return scheme_; }  // lower case
  const std::string& host() const { return host_; }  // lower case, "[…]" for IPv6; empty for none
  // The scheme's own port when the address names none; 0 for a scheme curl does not know.
  int port() const { return port_; }

  // The same scheme, host and port: where credentials meant for one may also be sent.
  bool same_origin(const Url& other) const {
    return scheme_ == other.scheme_ && host_ == other.host_ && port_ == other.port_;
  }

  // The parsed address for CURLOPT_CURLU; it stays this object's.
  Curl_URL* handle() const { return handle_.get(); }

 private:
  struct Release {
    void operator()(Curl_URL* handle) const;
  };
  using Handle = std::unique_ptr<Curl_URL, Release>;

  static std::expected<Url, std::string> from(Handle handle, const char* text, unsigned flags);

  explicit Url(Handle handle) : handle_(std::move(handle)) {}

  Handle handle_;
  std::string text_;
  std::string scheme_;
  std::string host_;
  int port_ = 0;
};

}  // namespace orvane::net
