// The HTTP client over TLS against real loopback servers with a certificate made by openssl: trust
// and its refusal, no downgrade to plain HTTP on a redirect, and a handshake that never ends.
#include <gtest/gtest.h>

#include "net/http.hpp"
#include "support/http_client.hpp"
#include "support/loopback_server.hpp"
#include "support/run_coroutine.hpp"
#include "support/self_signed_cert.hpp"
#include "support/silent_socket.hpp"
#include "support/system.hpp"

using namespace orvane;
using namespace orvane::testing;

TEST(HttpClient, https_needs_a_trusted_certificate) {
  TempDir dir;
  auto cert = make_self_signed(dir.path());
  LoopbackServer server(cert);
  server.answer("/secure", 200, "sealed", "text/plain");
  std::string url = server.origin("https") + "/secure";

  net::Options trusting;
  trusting.ca_file = cert.cert;
  auto ok = run(make_client(trusting).send(get(url)));
  ASSERT_TRUE(ok) << text_of(ok);
  EXPECT_EQ(ok->body, "sealed");

  auto refused = run(make_client().send(get(url)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(net::to_string(refused.error()), "error sending request for url (" + url + ")");
}

TEST(HttpClient, a_redirect_from_https_to_http_is_refused_before_the_plain_server_hears_anything) {
  TempDir dir;
  auto cert = make_self_signed(dir.path());
  LoopbackServer plain;
  plain.answer("/landing", 200, "in the clear", "text/plain");
  LoopbackServer secure(cert);
  secure.on("/hop", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain.origin() + "/landing", 302);
  });
  net::Options trusting;
  trusting.ca_file = cert.cert;

  auto result = run(make_client(trusting).send(get(secure.origin("https") + "/hop")));
  ASSERT_FALSE(result) << text_of(result);
  EXPECT_EQ(result.error().kind, net::ErrorKind::redirect);
  EXPECT_TRUE(net::to_string(result.error()).starts_with("error following redirect for url ("))
      << net::to_string(result.error());
  EXPECT_TRUE(plain.seen().empty());
}

TEST(HttpClient, a_tls_handshake_that_never_ends_is_a_failure_to_connect_not_a_stall) {
  SilentSocket silent;  // takes the connection and never answers the handshake
  net::Options options;
  options.connect_timeout = std::chrono::milliseconds(300);
  const std::string url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/latest.json";
  net::Request request = get(url);
  request.min_rate = net::MinRate{.bytes = 1, .window = std::chrono::seconds(60)};
  auto result = run(make_client(options).send(request));
  ASSERT_FALSE(result) << text_of(result);
  EXPECT_EQ(net::to_string(result.error()), "error sending request for url (" + url + ")");
}
