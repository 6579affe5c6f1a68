// The development platform's program: it refuses to start where something already listens, so
// `make run` never points the client at a stranger.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/loopback_server.hpp"
#include "support/self_signed_cert.hpp"
#include "support/system.hpp"

using namespace orvane::testing;

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program to its end; `timeout` stops it should it start serving after all.
Outcome run_platform(const std::string& args, const std::filesystem::path& dir) {
  const auto err_file = dir / "stderr";
  std::string command =
      "timeout 10 '" ORVANE_DEVPLATFORM_BIN "' " + args + " 2>'" + err_file.string() + "'";
  Outcome outcome;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return outcome;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    outcome.out.append(buffer, n);
  int status = pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::stringstream err;
  err << std::ifstream(err_file).rdbuf();
  outcome.err = err.str();
  return outcome;
}

}  // namespace

// The port's holder is a cpp-httplib server, whose sockets allow port sharing by default: the
// platform must not share with it.
TEST(DevPlatformProgram, a_taken_port_stops_it_with_the_reason_before_it_reports_ready) {
  TempDir dir;
  const auto keys = dir.path() / "keys";
  std::filesystem::create_directory(keys);
  TlsFiles cert = make_self_signed(keys);
  std::filesystem::rename(cert.cert, keys / "server.pem");
  std::filesystem::rename(cert.key, keys / "server.key");

  LoopbackServer holder;
  const std::string taken = std::to_string(holder.port());
  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {"--port " + taken,
       "orvane-devplatform: cannot listen on 127.0.0.1:" + taken + ": address already in use\n"},
      {"--port 0 --update-keys '" + keys.string() + "' --update-root '" + dir.path().string() +
           "' --update-port " + taken,
       "orvane-devplatform: update host: cannot listen on 127.0.0.1:" + taken +
           ": address already in use\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome outcome = run_platform(c.args, dir.path());
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, c.message);
    EXPECT_EQ(outcome.out.find("listening on"), std::string::npos) << outcome.out;
  }
}
