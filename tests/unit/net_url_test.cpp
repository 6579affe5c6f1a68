// The address parser: the parts a check or a proxy decision reads, curl's texts for what it
// refuses, and a redirect's location resolved against the address that sent it.
#include <gtest/gtest.h>

#include <string>

#include "net/url.hpp"

using orvane::net::Url;

// Url::parse gives either a Url or curl's error text, and the tests follow both outcomes. Its
// parts come out normalised, which lets same_origin treat differently written addresses as equal.
// resolve builds a new Url from a base and a location, can fail just as parse does, and leaves the
// base alone.
TEST(Url, parts_in_lower_case_with_the_schemes_port_filled_in) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    int port;
  };
  // The port is 0 when the address gives none and the scheme has no default known here, as with
  // file and custom-app. An IPv6 host keeps its brackets.
  const Case cases[] = {
      {"HTTPS://API.Example.com/a?b#c", "https", "api.example.com", 443},
      {"http://127.0.0.1:8787/api//echo", "http", "127.0.0.1", 8787},
      {"http://[::1]/x", "http", "[::1]", 80},
      {"file:///etc/passwd", "file", "", 0},
      {"custom-app://host/x", "custom-app", "host", 0},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.text);
    // Has to stop the test on failure, since the parts below can be read only from a parsed
    // address.
    ASSERT_TRUE(url) << c.text << ": " << url.error();
    EXPECT_EQ(url->scheme(), c.scheme) << c.text;
    EXPECT_EQ(url->host(), c.host) << c.text;
    EXPECT_EQ(url->port(), c.port) << c.text;
  }
}

TEST(Url, what_curl_cannot_parse_is_refused_with_its_text) {
  // A text without a scheme is refused, not guessed to be http; relative addresses have to go
  // through resolve.
  const std::pair<const char*, const char*> cases[] = {
      {"", "Bad scheme"},
      {"download/p", "Bad scheme"},
      {"http://", "No host part in the URL"},
      {"https://h:99999/", "Port number was not a decimal number between 0 and 65535"},
      {"mailto:someone", "Unsupported number of slashes following scheme"},
  };
  for (const auto& [text, error] : cases) {
    auto url = Url::parse(text);
    ASSERT_FALSE(url) << text;
    EXPECT_EQ(url.error(), error) << text;
  }
}

TEST(Url, a_location_resolves_against_the_address_that_sent_it) {
  auto base = Url::parse("https://a.example/b/c?q=1");
  ASSERT_TRUE(base);
  // From /b/c, "../d e" climbs out of /b/ to give /d%20e, with the space encoded. "?n=2" keeps the
  // path and replaces the query, and "//b.example:81/z" keeps only the scheme.
  const std::pair<const char*, const char*> cases[] = {
      {"/d", "https://a.example/d"},
      {"../d e", "https://a.example/d%20e"},
      {"?n=2", "https://a.example/b/c?n=2"},
      {"//b.example:81/z", "https://b.example:81/z"},
      {"HTTP://C.example/", "http://C.example/"},
  };
  for (const auto& [location, expected] : cases) {
    auto next = base->resolve(location);
    ASSERT_TRUE(next) << location << ": " << next.error();
    EXPECT_EQ(next->text(), expected) << location;
  }
  EXPECT_EQ(base->text(), "https://a.example/b/c?q=1");  // the base is left as it was
  EXPECT_FALSE(base->resolve("https://h:99999/"));
}

TEST(Url, the_same_origin_is_the_same_scheme_host_and_port) {
  // Dereferences without a check, so use it only with texts that parse.
  auto url = [](const char* text) { return *Url::parse(text); };
  const Url origin = url("https://api.example/a");
  EXPECT_TRUE(origin.same_origin(url("HTTPS://API.example:443/other?x")));
  EXPECT_FALSE(origin.same_origin(url("https://api.example:8443/a")));
  // Both ports are 443 here, so the scheme alone makes the difference.
  EXPECT_FALSE(origin.same_origin(url("http://api.example:443/a")));
  EXPECT_FALSE(origin.same_origin(url("https://cdn.api.example/a")));
  // A copy has a handle of its own.
  Url copy = origin;
  EXPECT_TRUE(copy.same_origin(origin));
  EXPECT_EQ(copy.resolve("/b")->text(), "https://api.example/b");
  // Assigning over the copy must not reach the original, which still resolves against its own
  // address.
  copy = url("http://elsewhere/");
  EXPECT_EQ(origin.resolve("/c")->text(), "https://api.example/c");
}
