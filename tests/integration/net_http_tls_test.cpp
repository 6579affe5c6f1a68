// The HTTP client over TLS against real loopback servers with a certificate made by openssl: trust
// and its refusal, and no downgrade to plain HTTP on a redirect.
#include <gtest/gtest.h>

#include "net/http.hpp"
#include "support/http_client.hpp"
#include "support/loopback_server.hpp"
#include "support/run_coroutine.hpp"
#include "support/self_signed_cert.hpp"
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
