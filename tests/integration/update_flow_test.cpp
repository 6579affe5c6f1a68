// The whole update command against a loopback HTTPS update host with a test CA.
#include <httplib.h>
#include <sys/stat.h>
#include <zip.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "devplatform/update_host.hpp"
#include "shell/app.hpp"
#include "support/headless_host.hpp"
#include "support/loopback_server.hpp"
#include "support/update_signing.hpp"
#include "update/check.hpp"
#include "update/update.hpp"

namespace orvane::update {
namespace {

using namespace testing;
using nlohmann::json;
using orvane::testing::LoopbackServer;
using orvane::testing::TlsFiles;

// Runs one update command to its end on the calling thread. The io_context is private and io.run()
// returns once no work is left, so the completion handler has filled result by then and no state
// passes from one call to the next.
std::expected<bool, std::string> run_now(Settings settings) {
  asio::io_context io;
  std::optional<std::expected<bool, std::string>> result;
  asio::co_spawn(io, run_update(std::move(settings)),
                 [&](const std::exception_ptr& error, std::expected<bool, std::string> value) {
                   // An exception from the coroutine leaves through io.run() and fails the test,
                   // so the dereference below is not reached with an empty result.
                   if (error) std::rethrow_exception(error);
                   result = std::move(value);
                 });
  io.run();
  return *result;
}

// "true", "false" or the error text, so a failed expectation shows what came instead.
std::string outcome(const std::expected<bool, std::string>& result) {
  // The prefix keeps an error apart from the two success words, so one string comparison covers
  // the three outcomes and is valid whichever of them came.
  return result ? (*result ? "true" : "false") : "error: " + result.error();
}

// A TLS server with routes set by the test, for what the update host never does: recording
// requests, breaking a download off, stalling one.
class ScriptedHost {
 public:
  // Route handlers may capture the host that is being constructed here by reference: they touch it
  // when a request arrives, and the tests ask for origin() only after construction.
  ScriptedHost(const fs::path& keys, const LoopbackServer::Routes& routes)
      : server_(routes, TlsFiles{(keys / "server.pem").string(), (keys / "server.key").string()}) {}
  // Lets held handlers go first: the server's stop waits for them.
  ~ScriptedHost() {
    {
      // The flag changes under the mutex so that a handler which has just found it false, but is
      // not asleep yet, cannot miss the wake-up. The inner scope gives the lock back before the
      // notification, so woken handlers can take it at once.
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_changed_.notify_all();
  }
  ScriptedHost(const ScriptedHost&) = delete;
  ScriptedHost& operator=(const ScriptedHost&) = delete;

  std::string origin() const { return server_.origin("https"); }
  // Blocks a handler until the host is destroyed (or a bound far beyond the test's minimum rate).
  void hold() { pause(std::chrono::seconds(20)); }
  // Waits this long, or less when the host is being destroyed; false then.
  bool pause(std::chrono::milliseconds time) {
    // wait_for answers the value of the predicate, so the negation gives true when the full time
    // went by and false on release, also when release came before the call. Content providers rely
    // on this: pause(...) && sink.write(...) sends nothing more and ends the transfer once the
    // host is going away.
    std::unique_lock lock(mutex_);
    return !released_changed_.wait_for(lock, time, [this] { return released_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_changed_;
  bool released_ = false;
  LoopbackServer server_;  // last, so it stops before the rest is destroyed
};

// Keys, update host and scratch folder are made once for the suite; the host's root and the
// installed executable are made afresh for each test. A test publishes packages and a manifest
// into root_, adjusts a copy of settings(), runs the command and then looks at target_.
class UpdateFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Must exist before the first fixture object does, because the initializer of target_
    // dereferences dir_.
    dir_ = new ScratchDir;
    keys_ = *dir_ / "keys";
    make_keys(keys_);
    // A second signing pair, which the default settings do not trust. Tests use it for packages
    // from a foreign signer and for a client that knows two keys.
    make_minisign_keys(*dir_ / "other");
    root_ = *dir_ / "root";
    fs::create_directory(root_);
    auto host = devplatform::start_update_host({.cert_file = (keys_ / "server.pem").string(),
                                                .key_file = (keys_ / "server.key").string(),
                                                .root = root_});
    if (!host) throw std::runtime_error(host.error());
    // The static raw pointer takes over ownership; TearDownTestSuite deletes it.
    host_ = host->release();
    // The installed file starts as a copy of /bin/true and the update is /bin/false, so the two
    // differ in content and also in exit status when run.
    new_executable_ = read_file("/bin/false");
  }
  static void TearDownTestSuite() {
    // The host goes before the folder it serves from.
    delete host_;
    delete dir_;
  }

  void SetUp() override {
    // Empties the folder but keeps it, since the running host was started with this path. Without
    // a latest.json in it the host answers 204, which is the state each test starts from.
    for (const auto& entry : fs::directory_iterator(root_)) fs::remove_all(entry.path());
    reset_target();
  }
  // Puts the old executable back. Tests that install in a loop call this for each case; otherwise
  // the next case would start from the file the previous one installed.
  void reset_target() {
    fs::remove_all(*dir_ / "bin");
    fs::create_directory(*dir_ / "bin");
    fs::copy_file("/bin/true", target_);
    // Set explicitly, so that the permission check after an install compares with a known mode.
    fs::permissions(target_, fs::perms(0755));
    original_ = read_file(target_);
  }

  // The baseline under which an install succeeds: the suite's host, its CA, the key pair in keys_
  // and client version 0.1.0. Tests change a copy of it, so one altered setting explains a
  // different outcome.
  Settings settings() const {
    Settings s;
    s.endpoints = {host_->origin() + "/download/latest.json"};
    s.pubkey = read_file(keys_ / "pubkey.b64");
    s.current_version = "0.1.0";
    s.ca_file = (keys_ / "ca.pem").string();
    s.target_executable = target_;
    // At least one byte in each second, so a silent server fails a test after about a second.
    s.min_rate = {.bytes = 1, .window = std::chrono::seconds(1)};
    return s;
  }

  // Puts a package on the host, signed by the key pair in signer with the trusted comment (empty:
  // minisign's own); answers its platform entry.
  static json publish(const std::string& name, const std::string& bytes, bool legacy = false,
                      const fs::path& signer = keys_, const std::string& comment = {}) {
    // The package is signed where it is served from, which leaves name.minisig beside it. That
    // file is read into signature and removed, because the client gets the signature from the
    // manifest. Publishing the same name again overwrites the package, so tests that need several
    // at once use different names.
    write_file(root_ / name, bytes);
    std::string signature = sign(signer, root_ / name, legacy, comment);
    fs::remove(root_ / (name + ".minisig"));
    // The {{origin}} text goes into the manifest as it stands and is filled in later with the
    // host's origin.
    return {{"url", "{{origin}}/download/" + name}, {"signature", encode_base64(signature)}};
  }
  static void serve_manifest(const json& manifest) {
    write_file(root_ / "latest.json", manifest.dump());
  }
  // Serves the exact bytes, for bodies a json value could not express: broken syntax, a byte order
  // mark, a cut-off object.
  static void serve_text(const std::string& text) { write_file(root_ / "latest.json", text); }

  // Compares the content and also lists the folder, so a temporary or backup file left beside the
  // executable fails the test too. After a successful install it holds again only once
  // reset_target() has run.
  void expect_untouched() {
    EXPECT_EQ(read_file(target_), original_);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(*dir_ / "bin"))
      names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"orvane"});
  }

  static inline ScratchDir* dir_;
  static inline fs::path keys_, root_;
  static inline devplatform::UpdateHost* host_;
  static inline std::string new_executable_;
  // Initialized for each test object from dir_, which SetUpTestSuite has set by then.
  fs::path target_ = *dir_ / "bin" / "orvane";
  std::string original_;
};

// Nothing is published here, so this is the host's 204 answer: no update, and not an error.
TEST_F(UpdateFlow, no_content_means_no_update) {
  EXPECT_EQ(outcome(run_now(settings())), "false");
  expect_untouched();
}

TEST_F(UpdateFlow, equal_and_lower_versions_are_not_installed_and_not_downloaded) {
  // In order: equal, equal with a leading v, lower, and a pre-release, which ranks below the
  // release of the same number (0.1.0-rc.1 < 0.1.0).
  for (const char* version : {"0.1.0", "v0.1.0", "0.0.9", "0.1.0-rc.1"}) {
    // The package URL answers 404, so a download attempt would show as a failure.
    serve_manifest(
        {{"version", version},
         {"platforms",
          {{"linux-x86_64", {{"url", "{{origin}}/download/missing"}, {"signature", "c2ln"}}}}}});
    EXPECT_EQ(outcome(run_now(settings())), "false") << version;
  }
  expect_untouched();
}

TEST_F(UpdateFlow, newer_version_through_platforms_replaces_the_executable) {
  // The Windows entry beside ours must be passed over. Were it chosen, the executable would not
  // end up with the bytes of new_executable_.
  serve_manifest({{"version", "0.2.0"},
                  {"pub_date", "2025-01-31T12:00:00+08:00"},
                  {"platforms",
                   {{"windows-x86_64", publish("setup.exe", "MZ")},
                    {"linux-x86_64", publish("orvane-0.2.0", new_executable_)}}}});
  auto result = run_now(settings());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(*result);
  EXPECT_EQ(read_file(target_), new_executable_);
  EXPECT_EQ(fs::status(target_).permissions(), fs::perms(0755));
  EXPECT_FALSE(run(quote(target_)));  // now /bin/false
}

TEST_F(UpdateFlow, newer_version_through_top_level_url_in_legacy_mode) {
  // What publish() returns, a url and a signature, is already the top-level form of a manifest; it
  // lacks a version alone.
  json manifest = publish("orvane", new_executable_, true);
  // The version may also come under name. 0.1.0+1 differs from the client's 0.1.0 in build
  // metadata only, which semantic versioning leaves out of precedence, yet it counts as newer
  // here.
  manifest["name"] = "0.1.0+1";
  serve_manifest(manifest);
  auto result = run_now(settings());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(*result);
  EXPECT_EQ(read_file(target_), new_executable_);
}

TEST_F(UpdateFlow, check_failures) {
  struct Case {
    std::string body;
    std::string error;
  };
  const std::string entry = R"({"url":"https://127.0.0.1/p","signature":"s"})";
  // From bodies that do not parse, through fields that are refused, to a manifest without an entry
  // for this client. The last case offers 0.0.1, lower than the client's 0.1.0: the missing
  // platform is still an error and not a plain "no update".
  const Case cases[] = {
      {"not json", "error decoding response body"},
      {"{\"version\":", "error decoding response body"},
      {"\xEF\xBB\xBF"
       R"({"version":"0.2.0","url":"https://h/p","signature":"s"})",
       "error decoding response body"},
      {R"({"version":"0.2.0","url":"http://127.0.0.1/p","signature":"s"})",
       "The update package url must use a secure protocol like `https`."},
      {"[1]", "invalid type: sequence, expected an update manifest object"},
      {R"({"version":"0.2.0","name":"0.2.0","url":"https://h/p","signature":"s"})",
       "duplicate field `version`: `version` and `name` are both set"},
      {R"({"version":"0.2.0","pub_date":"31/01/2025","url":"https://h/p","signature":"s"})",
       "invalid value for `pub_date`: the 'year' component could not be parsed"},
      {R"({"version":"0.2.0","url":"download/p","signature":"s"})",
       "invalid value for `url`: relative URL without a base"},
      {R"({"version":"0.2.0","url":"https://h/p"})",
       "the `signature` field was not set on the updater response"},
      // no entry for this client, also when nothing newer is offered
      {R"({"version":"0.0.1","platforms":{"windows-x86_64-msi":)" + entry +
           R"(,"windows-x86_64":)" + entry + "}}",
       "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response "
       "`platforms` object"},
  };
  for (const auto& c : cases) {
    serve_text(c.body);
    auto result = run_now(settings());
    // Has to stop the test, since error() may not be read from a result that holds a value.
    ASSERT_FALSE(result.has_value()) << c.body;
    EXPECT_EQ(result.error(), c.error);
  }
  expect_untouched();
}

TEST_F(UpdateFlow, endpoints_are_tried_in_order_and_the_last_failure_is_kept) {
  ScriptedHost scripted(keys_, [](httplib::Server& routes) {
    routes.Get("/error", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    routes.Get("/bad", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"notes":"no version"})", "application/json");
    });
  });
  const std::string origin = scripted.origin();
  // Nothing is expected to listen on port 1, so the connection is refused at once and no server is
  // needed for this failure.
  const std::string closed = "https://127.0.0.1:1/download/latest.json";
  const std::string good = host_->origin() + "/download/latest.json";

  auto with = [&](std::vector<std::string> endpoints) {
    Settings s = settings();
    s.endpoints = std::move(endpoints);
    return run_now(s);
  };
  // A status of 500 leaves no error of its own, so the general text comes out when no endpoint
  // recorded one.
  EXPECT_EQ(with({origin + "/error"}).error(),
            "Could not fetch a valid release JSON from the remote");
  // The 500 that follows does not replace the connection error recorded before it.
  EXPECT_EQ(with({closed, origin + "/error"}).error(),
            "error sending request for url (" + closed + ")");
  // Here the recorded error is replaced: the connection failure by the parse failure of the second
  // endpoint. The 500 at the end again changes nothing.
  EXPECT_EQ(with({closed, origin + "/bad", origin + "/error"}).error(), "missing field `version`");
  // A usable answer discards the failures before it. The last host has no manifest, so its 204
  // gives "false".
  EXPECT_EQ(outcome(with({closed, origin + "/bad", good})), "false");
}

TEST_F(UpdateFlow, a_manifest_that_never_ends_or_leaves_tls_is_refused) {
  // Counted on the server's threads and read on the test's, hence atomic. Declared before the
  // server so that it outlives the handlers.
  std::atomic<int> plain_requests = 0;
  LoopbackServer plain([&](httplib::Server& routes) {
    routes.Get(".*", [&](const httplib::Request&, httplib::Response&) { ++plain_requests; });
  });
  const std::string plain_url = plain.origin() + "/download/latest.json";
  ScriptedHost scripted(keys_, [&](httplib::Server& routes) {
    // The provider goes on for as long as its writes succeed, so the transfer ends when the client
    // drops the connection. With 16 KiB chunks the fifth one crosses the 64 KiB limit set below.
    routes.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
        static const std::string chunk(std::size_t{16} * 1024, ' ');
        return sink.write(chunk.data(), chunk.size());
      });
    });
    routes.Get("/hop", [&](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(plain_url, 302);
    });
    // 20 bytes a second, well above the minimum rate, for ever.
    routes.Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json", [&](size_t, httplib::DataSink& sink) {
        return scripted.pause(std::chrono::milliseconds(50)) && sink.write(" ", 1);
      });
    });
  });
  const std::string origin = scripted.origin();

  Settings s = settings();
  s.max_manifest_bytes = std::uint64_t{64} * 1024;
  s.endpoints = {origin + "/endless"};
  EXPECT_EQ(outcome(run_now(s)), "error: request or response body error");
  s.endpoints = {origin + "/trickle"};
  // The trickle satisfies the minimum rate of one byte a second and would need close to an hour to
  // reach 64 KiB at 20 bytes a second, so the deadline is what ends it.
  s.manifest_deadline = {.base = std::chrono::seconds(1)};
  EXPECT_EQ(outcome(run_now(s)), "error: download timed out: not finished within 1 s");
  s.endpoints = {origin + "/hop"};
  EXPECT_TRUE(outcome(run_now(s)).starts_with("error: error following redirect for url ("));
  // The redirect is refused before a request goes out over plain HTTP, not after its answer came
  // back.
  EXPECT_EQ(plain_requests, 0);
  expect_untouched();
}

TEST_F(UpdateFlow, settings_that_cannot_build_an_updater) {
  Settings none = settings();
  none.endpoints.clear();
  EXPECT_EQ(run_now(none).error(), "Updater does not have any endpoints set.");
  Settings plain = settings();
  // The insecure endpoint comes second on purpose. Were endpoints checked one by one as they are
  // tried, the 204 of the first would end the command with "false"; the error shows that the whole
  // list is checked beforehand.
  plain.endpoints.push_back("http://127.0.0.1:1/download/latest.json");
  EXPECT_EQ(run_now(plain).error(),
            "The configured updater endpoint must use a secure protocol like `https`.");
}

TEST_F(UpdateFlow, requests_carry_placeholders_accept_headers_and_our_agent) {
  // Guards seen, which handlers append to on the server's threads.
  std::mutex mutex;
  std::vector<std::string> seen;
  // Captured by reference and filled in after the server has started, since the port is not known
  // earlier. No request comes before that.
  std::string package_url;
  auto record = [&](const httplib::Request& req) {
    std::lock_guard lock(mutex);
    seen.push_back(req.target + " accept=" + req.get_header_value("Accept") +
                   " agent=" + req.get_header_value("User-Agent"));
  };
  ScriptedHost scripted(keys_, [&](httplib::Server& routes) {
    routes.Get(R"(/m/.*)", [&](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content(
          json{{"version", "0.2.0"}, {"url", package_url}, {"signature", "c2ln"}}.dump(),
          "application/json");
    });
    routes.Get("/package", [&](const httplib::Request& req, httplib::Response& res) {
      record(req);
      // Ends the command once the package request has been recorded; what is checked is the
      // requests, not an install.
      res.status = 404;
    });
  });
  const std::string origin = scripted.origin();
  package_url = origin + "/package";

  Settings s = settings();
  // The plus sign must be escaped in the URL, where it becomes %2B, but stands unchanged in the
  // User-Agent header.
  s.current_version = "0.1.0+b.1";
  // Each placeholder is replaced in its plain form and also with its braces percent-encoded. No
  // package kind is set, so {{bundle_type}} becomes unknown.
  s.endpoints = {origin +
                 "/m/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}/"
                 "%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D"};
  EXPECT_EQ(run_now(s).error(), "`Download request failed with status: 404 Not Found`");
  // Read without the lock: both requests have been answered by the time run_now returns. The
  // comparison also fixes their number and order.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "/m/linux/x86_64/0.1.0%2Bb.1/unknown/linux-x86_64 accept=application/json "
                      "agent=orvane-updater/0.1.0+b.1",
                      "/package accept=application/octet-stream agent=orvane-updater/0.1.0+b.1"}));
}

TEST(UpdateCheck, request_url_placeholders_with_a_package_kind) {
  // The version is escaped byte by byte: the control character gives %01 and the two UTF-8 bytes
  // of one letter give %C3%A9, while digits, dots and the hyphen stay. With a kind given,
  // {{bundle_type}} is that kind.
  EXPECT_EQ(request_url("https://h/{{target}}-{{arch}}-{{bundle_type}}?v={{current_version}}",
                        "1.0.0-\x01\xC3\xA9", {"windows", "x86_64", "msi"}),
            "https://h/windows-x86_64-msi?v=1.0.0-%01%C3%A9");
}

TEST_F(UpdateFlow, downloads_that_fail) {
  // The start of an ELF file, so that a broken-off body still looks like an executable. The
  // literal is in two parts because E is a hex digit and would otherwise be read as part of the
  // escape.
  const std::string head =
      "\x7F"
      "ELF";
  ScriptedHost scripted(keys_, [&](httplib::Server& routes) {
    routes.Get("/reset", [&](const httplib::Request&, httplib::Response& res) {
      // Announces 100000 bytes and sends 4, so the client can tell the body is incomplete.
      res.set_content_provider(100000, "application/octet-stream",
                               [&](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 sink.write(head.data(), head.size());
                                 return false;  // the connection is dropped mid-body
                               });
    });
    // A byte every 2 s: never idle for long, but far below the rate the case asks for.
    routes.Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100000, "application/octet-stream",
                               [&](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 // About 2 bytes arrive in a window of 4 s, where the case demands
                                 // 8.
                                 return scripted.pause(std::chrono::seconds(2)) &&
                                        sink.write("x", 1);
                               });
    });
    // 20 bytes a second: above the rate, but 32 KiB take far longer than the deadline allows.
    routes.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
      // At 20 bytes a second 32768 bytes would take about 27 minutes.
      res.set_content_provider(32768, "application/octet-stream",
                               [&](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 return scripted.pause(std::chrono::milliseconds(50)) &&
                                        sink.write("x", 1);
                               });
    });
    routes.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100000, "application/octet-stream",
                               [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // The first call sends 4 bytes. The next one has offset 4 and
                                 // blocks until the host is destroyed, so the client sees a body
                                 // that has begun and then falls silent.
                                 if (offset == 0) return sink.write(head.data(), head.size());
                                 scripted.hold();
                                 return false;
                               });
    });
  });
  const std::string origin = scripted.origin();

  struct Case {
    std::string url;
    std::string error;
    std::uint64_t cap = 1ULL << 30;
    net::MinRate rate = {.bytes = 1, .window = std::chrono::seconds(1)};
    // When empty, the deadline from settings() stays in force.
    std::optional<net::Deadline> deadline = std::nullopt;
  };
  const Case cases[] = {
      {"{{origin}}/download/missing", "`Download request failed with status: 404 Not Found`"},
      {origin + "/reset", "request or response body error"},
      {origin + "/stall", "download stalled: nothing received for 1 s"},
      {origin + "/trickle",
       "download stalled: nothing received for 4 s",
       1ULL << 30,
       {.bytes = 8, .window = std::chrono::seconds(4)}},
      {"{{origin}}/download/big", "response body too large: more than 1000 bytes", 1000},
      // Half a second, and half a second more for the 32 KiB announced at 64 KiB/s.
      {origin + "/slow",
       "download timed out: not finished within 1 s",
       1ULL << 30,
       {.bytes = 1, .window = std::chrono::seconds(1)},
       net::Deadline{.base = std::chrono::milliseconds(500),
                     .bytes_per_second = std::uint64_t{64} * 1024}},
  };
  // Written directly instead of through publish(): at 4096 bytes it exceeds the case's limit of
  // 1000, so the download fails before a signature matters.
  write_file(root_ / "big", std::string(4096, 'x'));
  for (const auto& c : cases) {
    serve_manifest({{"version", "0.2.0"},
                    {"platforms", {{"linux-x86_64", {{"url", c.url}, {"signature", "c2ln"}}}}}});
    Settings s = settings();
    s.max_package_bytes = c.cap;
    s.min_rate = c.rate;
    if (c.deadline) s.package_deadline = *c.deadline;
    auto result = run_now(s);
    ASSERT_FALSE(result.has_value()) << c.url;
    EXPECT_EQ(result.error(), c.error);
    expect_untouched();
  }
}

TEST_F(UpdateFlow, signature_failures_write_nothing) {
  const json good = publish("orvane", new_executable_);
  const std::string good_text = *decode_base64(good["signature"].get<std::string>());
  std::string edited = good_text;
  // The search text is 18 characters long, so the replacement starts right behind it, at the word
  // timestamp of minisign's default comment. The leading newline matters: without it the search
  // would already match inside "untrusted comment: " on the first line. The new word has the same
  // 9 letters' length, so the comment's content is the one thing that changes.
  edited.replace(edited.find("\ntrusted comment: ") + 18, 9, "timestamq");

  struct Case {
    json entry;
    std::string error;
  };
  // Correctly signed, but by the pair the client does not know.
  json other_key = publish("by-other", new_executable_, false, *dir_ / "other");
  // Differs from the good package by one byte at the end and carries the good package's signature.
  json other_bytes = publish("other-bytes", new_executable_ + "!");
  other_bytes["signature"] = good["signature"];
  // The cases go through the stages of the check in turn: base64, UTF-8, minisign layout, key,
  // content, trusted comment. In "bad base64!" the space, character 32, stands at offset 3. The
  // bytes C0 AF are valid base64 content but not valid UTF-8. In the last case the package itself
  // is intact, and the signature over the trusted comment is what fails.
  const Case cases[] = {
      {{{"url", good["url"]}, {"signature", "bad base64!"}}, "Invalid symbol 32, offset 3."},
      {{{"url", good["url"]}, {"signature", encode_base64("\xC0\xAF")}},
       "the signature \"wK8=\" does not decode to UTF-8 text; it must be the base64 of the "
       "contents of the signature file made when the package was built"},
      {{{"url", good["url"]}, {"signature", encode_base64("untrusted comment: x\nRWQ\n")}},
       "Invalid encoding in minisign data"},
      {other_key, "The signature was created with a different key than the one provided"},
      {other_bytes, "The signature verification failed"},
      {{{"url", good["url"]}, {"signature", encode_base64(edited)}},
       "The signature verification failed"},
  };
  for (const auto& c : cases) {
    serve_manifest({{"version", "0.2.0"}, {"platforms", {{"linux-x86_64", c.entry}}}});
    auto result = run_now(settings());
    ASSERT_FALSE(result.has_value()) << c.entry.dump();
    EXPECT_EQ(result.error(), c.error);
    expect_untouched();
  }
}

TEST_F(UpdateFlow, a_client_that_knows_two_keys_installs_packages_signed_by_either) {
  // A third pair, known to neither entry of the client's key list.
  ScratchDir third;
  make_minisign_keys(third.path());
  Settings s = settings();
  // The setting takes several keys separated by commas; a signature by one of them is enough.
  s.pubkey += ", " + pubkey_setting(*dir_ / "other");
  // Binding is demanded so that the test shows it works with the second key as well as with the
  // first.
  s.require_binding = true;
  const std::string bound = "orvane-update\tversion:0.2.0\tkey:linux-x86_64";
  struct Case {
    fs::path signer;
    std::string outcome;
  };
  const Case cases[] = {
      {keys_, "true"},
      {*dir_ / "other", "true"},
      {third.path(), "error: The signature was created with a different key than the one provided"},
  };
  // Gives each package a file name of its own on the host.
  int n = 0;
  for (const auto& c : cases) {
    reset_target();
    serve_manifest({{"version", "0.2.0"},
                    {"platforms",
                     {{"linux-x86_64", publish("rotated-" + std::to_string(n++), new_executable_,
                                               false, c.signer, bound)}}}});
    EXPECT_EQ(outcome(run_now(s)), c.outcome) << c.signer;
    if (c.outcome == "true") {
      EXPECT_EQ(read_file(target_), new_executable_);
    } else {
      expect_untouched();
    }
  }
}

TEST_F(UpdateFlow, a_signature_names_the_version_and_platform_it_was_made_for) {
  const std::string wrong_version =
      "error: update package signature does not match the offered version";
  const std::string wrong_platform =
      "error: update package signature does not match the offered platform";
  struct Case {
    std::string comment;  // empty: minisign's own, which names neither
    bool required;
    std::string outcome;
    bool top_level = false;  // offered by the manifest's own url, not under `platforms`
  };
  // The flag decides about absent fields alone: a missing version or key is refused when required
  // and accepted otherwise, while a field that is present and does not match is refused either
  // way. A leading v makes no difference. A repeated field is refused, even when both values are
  // the right one, as with the doubled key. For a top-level offer the key is compared with the
  // client's own platform, so linux-x86_64 passes and linux-x86_64-deb does not.
  const Case cases[] = {
      {"orvane-update\tversion:0.2.0\tkey:linux-x86_64", true, "true"},
      {"orvane-update\tversion:v0.2.0\tkey:linux-x86_64", true, "true"},
      {"orvane-update\tversion:0.3.0\tkey:linux-x86_64", true, wrong_version},
      // An older signed package offered as the new version: a rollback.
      {"orvane-update\tversion:0.0.9\tkey:linux-x86_64", false, wrong_version},
      {"orvane-update\tversion:0.2.0\tversion:0.0.9", false, wrong_version},
      {"orvane-update\tversion:0.2.0\tkey:windows-x86_64-nsis", true, wrong_platform},
      {"", true, "error: update package signature does not name the offered version"},
      {"orvane-update\tversion:0.2.0", true,
       "error: update package signature does not name the offered platform"},
      {"orvane-update\tversion:0.2.0", false, "true"},
      {"orvane-update\tversion:0.2.0\tkey:linux-x86_64\tkey:linux-x86_64", false, wrong_platform},
      {"", false, "true"},
      {"version:0.0.9", false, "true"},  // not ours: read as a comment without fields
      {"orvane-update\tkey:linux-x86_64", false, "true"},
      {"orvane-update\tversion:0.2.0\tkey:linux-x86_64", true, "true", true},
      {"orvane-update\tversion:0.2.0\tkey:linux-x86_64-deb", true, wrong_platform, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.comment << (c.required ? ", required" : ""));
    reset_target();
    json entry = publish(std::to_string(n++), new_executable_, false, keys_, c.comment);
    json manifest = {{"version", "0.2.0"}};
    if (c.top_level) {
      // Merges url and signature into the top level, beside version.
      manifest.update(entry);
    } else {
      manifest["platforms"] = {{"linux-x86_64", entry}};
    }
    serve_manifest(manifest);
    Settings s = settings();
    s.require_binding = c.required;
    EXPECT_EQ(outcome(run_now(s)), c.outcome);
    if (c.outcome == "true") {
      EXPECT_EQ(read_file(target_), new_executable_);
    } else {
      expect_untouched();
    }
  }
}

TEST_F(UpdateFlow, a_client_that_knows_its_kind_takes_no_other) {
  const std::string msi = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 installer";
  struct Case {
    std::string kind;
    std::string package;
  };
  // Each kind is paired with content of another one: a setup program for msi, an installer
  // database for nsis, a bare executable for deb.
  const Case cases[] = {
      {"msi", "MZ setup program"},
      {"nsis", msi},
      {"deb", new_executable_},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The entry's name carries the client's kind and the signature is valid, so nothing but the
    // content can give the mismatch away.
    serve_manifest(
        {{"version", "0.2.0"},
         {"platforms", {{"linux-x86_64-" + c.kind, publish(std::to_string(n++), c.package)}}}});
    Settings s = settings();
    s.package_kind = c.kind;
    EXPECT_EQ(outcome(run_now(s)), "error: invalid updater binary format") << c.kind;
    expect_untouched();
  }
}

TEST_F(UpdateFlow, packages_this_system_cannot_install) {
  ScratchDir zips;
  auto zip_of = [&](const std::string& name) {
    int error = 0;
    const auto path = zips / "p.zip";
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // The final 0 leaves the buffer with the caller. libzip may read it as late as zip_close,
    // which a string literal outlives.
    zip_file_add(zip, name.c_str(), zip_source_buffer(zip, "MZ", 2, 0), ZIP_FL_ENC_UTF_8);
    // The archive reaches the disk here, so the file is read only afterwards.
    zip_close(zip);
    return read_file(path);
  };
  struct Case {
    std::string package;
    std::string error;
  };
  // The first three are shorter than the four-byte mark of an ELF file: empty, one byte and two
  // bytes. They must be refused without reading past their end. The two archives are well formed
  // and fail by the name of their entry.
  const Case cases[] = {
      {"", "invalid updater binary format"},
      {"\x7F", "invalid updater binary format"},
      {"\x7F"
       "E",
       "invalid updater binary format"},
      {zip_of("readme.txt"), "binary for the current target not found in the archive"},
      {zip_of("../x"),
       "the archive entry `../x` would be written outside the folder it is unpacked into"},
  };
  int n = 0;
  for (const auto& c : cases) {
    serve_manifest(
        {{"version", "0.2.0"},
         {"platforms", {{"linux-x86_64", publish("p" + std::to_string(n++), c.package)}}}});
    auto result = run_now(settings());
    // Shows the size, since the package itself is binary.
    ASSERT_FALSE(result.has_value()) << c.package.size();
    EXPECT_EQ(result.error(), c.error);
    expect_untouched();
  }
  // The place ../x would reach from an unpacking folder directly under the temporary directory.
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "x"));
}

TEST_F(UpdateFlow, a_call_while_a_package_installs_answers_at_once_and_holds_no_thread) {
  // An ar archive header whose first member is debian-binary, enough to be taken for a deb
  // package. The pkexec script below never opens it.
  const std::string deb = "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n";
  serve_manifest({{"version", "0.2.0"}, {"platforms", {{"linux-x86_64", publish("p.deb", deb)}}}});
  // pkexec, a stand-in on a private PATH, waits for its user until the test lets it go (or 20 s
  // pass, and it fails).
  ScratchDir scratch;
  const fs::path bin = scratch / "bin", tmp = scratch / "tmp";
  const fs::path started = scratch / "started", release = scratch / "release";
  fs::create_directory(bin);
  fs::create_directory(tmp);
  // Each start appends one newline to started, which counts the launches. The loop makes at most
  // 400 rounds of 0.05 s, and the exit status is that of the last test, so it succeeds only if
  // release exists. sleep is called by its full path because PATH holds nothing but bin.
  write_file(bin / "pkexec", "#!/bin/sh\necho >> " + quote(started) + "\ni=0\nwhile [ ! -e " +
                                 quote(release) +
                                 " ] && [ $i -lt 400 ]; do\n  /bin/sleep 0.05\n"
                                 "  i=$((i + 1))\ndone\n[ -e " +
                                 quote(release) + " ]\n");
  fs::permissions(bin / "pkexec", fs::perms(0755));
  orvane::testing::ScopedEnv path("PATH", bin.string());
  // Sends temporary files to a folder of the test's own, so that it can be checked for leftovers.
  orvane::testing::ScopedEnv tmpdir("TMPDIR", tmp.string());

  Settings s = settings();
  // Copies of the settings share this one flag through the pointer, which is how separate calls
  // learn that an install is under way.
  s.installing = std::make_shared<std::atomic<bool>>(false);
  asio::io_context runtime;  // one thread: the test's
  std::vector<std::string> answers;
  // Starts a call without waiting for it. Answers are appended in the order in which calls finish,
  // not the order in which they began.
  auto call = [&](const Settings& settings) {
    asio::co_spawn(runtime, run_update(settings),
                   [&](const std::exception_ptr&, std::expected<bool, std::string> result) {
                     answers.push_back(outcome(result));
                   });
  };
  // Two clicks side by side: both download, and the one that comes second to install answers
  // while the first waits.
  call(s);
  call(s);
  asio::co_spawn(
      runtime,
      [&]() -> asio::awaitable<void> {
        // The runtime's thread goes on ticking while the installer waits.
        asio::steady_timer tick(runtime);
        // The condition is taken by value and so lives in this coroutine's frame across the waits.
        // The lambda and the timer it refers to live in the outer coroutine, which awaits it.
        auto until = [&](auto done) -> asio::awaitable<void> {
          while (!done()) {
            tick.expires_after(std::chrono::milliseconds(20));
            co_await tick.async_wait(asio::use_awaitable);
          }
        };
        // Both are needed: the losing call has answered, and the winner's installer is running.
        // From here on the flag is known to be taken.
        co_await until([&] { return !answers.empty() && fs::exists(started); });
        // A later click answers before it asks anything of the network.
        Settings later = s;
        // Nothing is expected to listen there, so a call that did go to the network would answer
        // with a connection error instead of the busy text.
        later.endpoints = {"https://127.0.0.1:1/download/latest.json"};
        call(later);
        co_await until([&] { return answers.size() == 2; });
        // Released only after the second answer, which proves that the later call did not wait for
        // the installer.
        write_file(release, "");
      },
      asio::detached);
  runtime.run();

  const std::string busy = "error: 正在安装更新，请稍候";
  // In finishing order: the click that lost, the later click, and last the install that was let
  // go.
  EXPECT_EQ(answers, (std::vector<std::string>{busy, busy, "true"}));
  EXPECT_EQ(read_file(started), "\n");  // one installer
  // Neither the finished install nor the download that lost leaves its package behind.
  EXPECT_TRUE(fs::is_empty(tmp));
}

// An administrator's policy stops the command before it asks any host; without one, or with one
// that allows updates, the command runs as before.
TEST_F(UpdateFlow, a_policy_that_disables_updates_answers_before_any_request) {
  // Raised on the server's threads. Declared before the host so that it outlives the handlers.
  std::atomic<int> requests = 0;
  ScriptedHost scripted(keys_, [&](httplib::Server& routes) {
    routes.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.status = 204;
    });
  });
  // Published on the suite's host, not on the counting one, and used in the second half of the
  // test, where a real update is on offer.
  serve_manifest({{"version", "9.0.0"},
                  {"platforms", {{"linux-x86_64", publish("orvane", new_executable_)}}}});
  const fs::path policy = *dir_ / "policies.json";
  Settings s = settings();
  s.endpoints = {scripted.origin() + "/download/latest.json"};
  // The expected owner is the user running the test, who creates the file, so the test does not
  // need root.
  s.policy = PolicySource{.on_linux = {.file = policy, .owner = ::geteuid()}};

  write_file(policy, R"({"UpdatesDisabled": true})");
  ::chmod(policy.c_str(), 0644);
  EXPECT_EQ(outcome(run_now(s)), "error: 更新由系统管理员管理");
  EXPECT_EQ(requests, 0);
  // Read at each call: lifted while the client runs, it applies at once.
  write_file(policy, R"({"UpdatesDisabled": false})");
  EXPECT_EQ(outcome(run_now(s)), "false");
  // One request in all: the refused call before it added none.
  EXPECT_EQ(requests, 1);
  expect_untouched();

  // Now a newer, correctly signed version is on offer, so the policy has something to hold back.
  s.endpoints = settings().endpoints;
  write_file(policy, R"({"UpdatesDisabled": true})");
  EXPECT_EQ(outcome(run_now(s)), "error: 更新由系统管理员管理");
  expect_untouched();
  fs::remove(policy);
  // With the policy file gone the same settings install the update, so the refusal before it came
  // from the policy alone.
  EXPECT_EQ(outcome(run_now(s)), "true");
}

TEST_F(UpdateFlow, the_command_uses_the_registered_settings) {
  shell::App app(std::make_shared<shell::HeadlessHost>(), "invalid.orvane.test");
  auto answer = [&] {
    // The command runs on the app's executor, while the test's thread blocks on the future until
    // the completion handler hands over the result.
    std::promise<std::expected<bool, std::string>> promise;
    auto future = promise.get_future();
    asio::co_spawn(app.executor(), install_update(app),
                   [&](const std::exception_ptr&, std::expected<bool, std::string> value) {
                     promise.set_value(std::move(value));
                   });
    return future.get();
  };
  // Without the plugin no settings are registered, and the command fails as it does with an empty
  // endpoint list.
  EXPECT_EQ(answer().error(), "Updater does not have any endpoints set.");
  // The plugin is a callable that takes the app; calling it directly registers the settings
  // without a builder.
  ASSERT_TRUE(plugin(settings())(app).has_value());
  EXPECT_EQ(outcome(answer()), "false");  // 204
  // Comes last, since both calls above need the app's executor to be running.
  app.shutdown();
}

}  // namespace
}  // namespace orvane::update
