// The HTTP client against real loopback servers: what goes on the wire, connection reuse, time
// bounds, redirects, and how each failure reads. TLS is in net_http_tls_test.cpp.
#include <gtest/gtest.h>

#include <asio/use_awaitable.hpp>

#include "net/http.hpp"
#include "support/http_client.hpp"
#include "support/loopback_server.hpp"
#include "support/run_coroutine.hpp"
#include "support/silent_socket.hpp"

using namespace orvane;
using namespace orvane::testing;
using namespace std::chrono_literals;

namespace {

std::expected<net::Response, net::Error> send(const net::HttpClient& client, net::Request request) {
  return run(client.send(std::move(request)));
}

}  // namespace

TEST(HttpClient, sends_method_path_headers_and_body_as_given_and_nothing_of_its_own) {
  LoopbackServer server;
  server.answer("/api//echo", 201, R"({"ok":true})");
  auto client = make_client();

  net::Request request;
  request.method = "POST";
  request.url = server.origin() + "/api//echo";
  request.headers = {{"content-type", "application/json"}};
  request.body = R"({"password":"p\"w","username":"张三"})";
  request.authorization = "Bearer t0k";
  auto result = send(client, request);

  ASSERT_TRUE(result) << text_of(result);
  EXPECT_EQ(result->status, 201);
  EXPECT_EQ(result->body, R"({"ok":true})");
  EXPECT_FALSE(result->body_error);
  bool has_type = false;
  for (const auto& [name, value] : result->headers)
    has_type |= name == "content-type" && value == "application/json";
  EXPECT_TRUE(has_type);

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api//echo");
  EXPECT_EQ(seen[0].body, *request.body);
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer t0k");
  EXPECT_FALSE(seen[0].has_header("User-Agent"));
  EXPECT_FALSE(seen[0].has_header("Expect"));
  EXPECT_FALSE(seen[0].has_header("Cookie"));
}

TEST(HttpClient, repeated_and_concurrent_requests_share_one_connection_pool) {
  LoopbackServer server;
  server.answer("/ping", 200, "pong", "text/plain");
  auto client = make_client();
  for (int i = 0; i < 5; ++i) {
    auto result = send(client, get(server.origin() + "/ping"));
    ASSERT_TRUE(result) << text_of(result);
    EXPECT_EQ(result->body, "pong");
  }
  EXPECT_EQ(server.connections(), 1u);

  // Two at once need two connections; afterwards both stay in the pool.
  asio::io_context context;
  int done = 0;
  for (int i = 0; i < 2; ++i)
    asio::co_spawn(
        context, client.send(get(server.origin() + "/ping")),
        [&](const std::exception_ptr&, const std::expected<net::Response, net::Error>& r) {
          done += r && r->body == "pong";
        });
  context.run();
  EXPECT_EQ(done, 2);
  EXPECT_LE(server.connections(), 2u);
}

TEST(HttpClient, refused_connection_names_the_full_address) {
  auto client = make_client();
  std::string url = "http://127.0.0.1:" + std::to_string(refused_port()) + "/api/client/manifest";
  auto result = send(client, get(url));
  ASSERT_FALSE(result);
  EXPECT_EQ(net::to_string(result.error()), "error sending request for url (" + url + ")");
}

TEST(HttpClient, unusable_addresses_are_builder_errors_and_nothing_is_sent) {
  auto client = make_client();
  struct Case {
    std::string url;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"", "builder error"},
           {"/client/manifest", "builder error"},
           {"http://", "builder error"},
           {"file:///etc/passwd", "builder error for url (file:///etc/passwd)"},
           {"ftp://127.0.0.1/x", "builder error for url (ftp://127.0.0.1/x)"},
       }) {
    auto result = send(client, get(c.url));
    ASSERT_FALSE(result) << c.url;
    EXPECT_EQ(net::to_string(result.error()), c.text) << c.url;
  }
}

TEST(HttpClient, header_values_with_control_characters_are_refused_before_sending) {
  LoopbackServer server;
  auto client = make_client();
  for (const std::string& bad :
       std::vector<std::string>{"a\r\nx-injected: 1", "a\nb", std::string("a\0b", 3), "a\x7f"}) {
    net::Request with_header = get(server.origin() + "/x");
    with_header.headers = {{"x-test", bad}};
    net::Request with_token = get(server.origin() + "/x");
    with_token.authorization = "Bearer " + bad;
    for (const auto& request : {with_header, with_token}) {
      auto result = send(client, request);
      ASSERT_FALSE(result);
      EXPECT_EQ(net::to_string(result.error()), "builder error");
    }
  }
  EXPECT_TRUE(server.seen().empty());
}

TEST(HttpClient, a_server_that_never_answers_ends_at_the_time_bound) {
  SilentSocket silent;
  net::Options options;
  options.total_timeout = 300ms;
  auto client = make_client(options);
  std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/slow";
  auto result = send(client, get(url));
  ASSERT_FALSE(result);
  EXPECT_EQ(net::to_string(result.error()), "error sending request for url (" + url + ")");
}

TEST(HttpClient, a_body_cut_off_after_the_headers_is_a_body_error_with_the_status) {
  LoopbackServer server;
  server.on("/cut", [](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_content_provider(1000, "application/json",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0) sink.write("{\"manifest\":", 12);
                               return offset == 0;  // false drops the connection
                             });
  });
  auto client = make_client();
  auto result = send(client, get(server.origin() + "/cut"));
  ASSERT_TRUE(result) << text_of(result);
  EXPECT_EQ(result->status, 200);
  ASSERT_TRUE(result->body_error);
  EXPECT_EQ(net::to_string(*result->body_error), "request or response body error");
}

TEST(HttpClient, redirects_are_followed_and_the_token_stays_with_its_host) {
  LoopbackServer other;
  other.answer("/final", 200, "elsewhere", "text/plain");
  LoopbackServer server;
  server.answer("/final", 200, "here", "text/plain");
  server.on("/same", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/final", 302);
  });
  server.on("/away", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.origin() + "/final", 307);
  });
  server.on("/loop", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/loop", 302);
  });
  auto client = make_client();

  net::Request same = get(server.origin() + "/same");
  same.authorization = "Bearer secret";
  auto here = send(client, same);
  ASSERT_TRUE(here) << text_of(here);
  EXPECT_EQ(here->body, "here");
  EXPECT_EQ(server.seen().back().header("Authorization"), "Bearer secret");

  net::Request away = get(server.origin() + "/away");
  away.authorization = "Bearer secret";
  auto elsewhere = send(client, away);
  ASSERT_TRUE(elsewhere) << text_of(elsewhere);
  EXPECT_EQ(elsewhere->body, "elsewhere");
  ASSERT_EQ(other.seen().size(), 1u);
  EXPECT_FALSE(other.seen()[0].has_header("Authorization"));

  auto looped = send(client, get(server.origin() + "/loop"));
  ASSERT_FALSE(looped);
  EXPECT_EQ(net::to_string(looped.error()),
            "error following redirect for url (" + server.origin() + "/loop)");
}

TEST(HttpClient, a_redirect_keeps_or_drops_the_method_and_body_by_its_status) {
  LoopbackServer server;
  server.answer("/final", 200, "done", "text/plain");
  for (int status : {301, 302, 303, 307, 308})
    server.on("/" + std::to_string(status),
              [status](const httplib::Request&, httplib::Response& res) {
                res.set_redirect("/final", status);
              });
  // A redirect whose body never ends is followed all the same.
  server.on("/noisy", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/final");
    res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
      static const std::string chunk(std::size_t{16} * 1024, ' ');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  auto client = make_client();
  struct Case {
    std::string path;
    std::string method;
    std::string method_after;  // what the redirect's target was asked with
    bool body_after;
  };
  const Case cases[] = {
      {"/301", "POST", "GET", false}, {"/302", "POST", "GET", false},
      {"/303", "POST", "GET", false}, {"/303", "PUT", "GET", false},
      {"/302", "PUT", "PUT", true},   {"/307", "POST", "POST", true},
      {"/308", "PUT", "PUT", true},   {"/noisy", "GET", "GET", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    net::Request request = get(server.origin() + c.path);
    request.method = c.method;
    if (c.method != "GET") {
      request.body = R"({"k":1})";
      request.headers = {{"content-type", "application/json"}};
    }
    auto result = send(client, request);
    ASSERT_TRUE(result) << text_of(result);
    EXPECT_EQ(result->body, "done");
    const auto seen = server.seen().back();
    EXPECT_EQ(seen.path, "/final");
    EXPECT_EQ(seen.method, c.method_after);
    EXPECT_EQ(seen.body, c.body_after ? R"({"k":1})" : "");
    EXPECT_EQ(seen.has_header("Content-Type"), c.body_after);
  }
}

TEST(HttpClient, size_cap_and_minimum_rate_end_a_download) {
  LoopbackServer server;
  server.answer("/big", 200, std::string(5000, 'x'), "application/octet-stream");
  server.on("/trickle", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [](size_t offset, httplib::DataSink& sink) {
                                       if (offset > 0) std::this_thread::sleep_for(4s);
                                       sink.write("abc", 3);
                                       return offset == 0;
                                     });
  });
  auto client = make_client();

  net::Request big = get(server.origin() + "/big");
  big.max_body = 4096;
  auto too_large = send(client, big);
  ASSERT_TRUE(too_large) << text_of(too_large);
  EXPECT_EQ(too_large->status, 200);
  ASSERT_TRUE(too_large->body_error);
  EXPECT_EQ(net::to_string(*too_large->body_error),
            "response body too large: more than 4096 bytes");
  big.max_body = 5000;
  auto fits = send(client, big);
  ASSERT_TRUE(fits) << text_of(fits);
  EXPECT_EQ(fits->body.size(), 5000u);

  net::Request trickle = get(server.origin() + "/trickle");
  // curl averages over the last few seconds: 3 bytes fall below 4 a second after the first one.
  trickle.min_rate = net::MinRate{.bytes = 4, .window = 1s};
  auto stalled = send(client, trickle);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(net::to_string(stalled.error()), "download stalled: nothing received for 1 s");
}

TEST(HttpClient, memory_follows_the_bytes_received_not_the_announced_length) {
  LoopbackServer server;
  server.on("/announced", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(std::size_t{1} << 30, "application/octet-stream",
                             [](std::size_t, std::size_t, httplib::DataSink& sink) {
                               sink.write("abc", 3);
                               return false;  // and the connection drops
                             });
  });
  auto client = make_client({.max_body = std::uint64_t{2} << 30});
  auto result = send(client, get(server.origin() + "/announced"));
  ASSERT_TRUE(result) << text_of(result);
  ASSERT_TRUE(result->body_error);
  EXPECT_EQ(result->body, "abc");
  EXPECT_LT(result->body.capacity(), std::size_t{1} << 20);
}

TEST(HttpClient, an_endless_body_ends_at_the_clients_cap) {
  LoopbackServer server;
  server.on("/endless", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
      static const std::string chunk(std::size_t{16} * 1024, ' ');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  auto client = make_client({.max_body = std::uint64_t{256} * 1024});
  auto result = send(client, get(server.origin() + "/endless"));
  ASSERT_TRUE(result) << text_of(result);
  ASSERT_TRUE(result->body_error);
  EXPECT_EQ(result->body_error->kind, net::ErrorKind::too_large);
  EXPECT_LE(result->body.size(), 256u * 1024u);
}
