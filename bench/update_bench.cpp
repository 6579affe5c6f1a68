// The updater's own side of its benchmarks: verify a package, download and verify one, serve one.
//   orvane-bench-update verify FILE SIGNATURE_FILE PUBKEY_FILE
//   orvane-bench-update download URL CA_FILE SIGNATURE_FILE PUBKEY_FILE
//   orvane-bench-update serve ROOT KEYS_DIR        (prints the port, serves until stdin closes)
// Each measuring mode prints "seconds=<s> peak_rss_kib=<k>".
#include <sys/resource.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "devplatform/update_host.hpp"
#include "net/http.hpp"
#include "update/base64.hpp"
#include "update/download.hpp"
#include "update/minisign.hpp"
#include "update/update.hpp"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

// Opened at the end, so tellg gives the size for a single allocation; seekg(0) must then rewind
// before the read. A file that cannot be opened ends the whole process with status 1, so callers
// get no error to check.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// ru_maxrss is in KiB on Linux and is the high-water mark since the process began. It never falls,
// so it covers setup as well as the timed part.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int report(Clock::time_point start, const std::expected<void, std::string>& verdict) {
  // The clock is read before anything is printed, so the result line is not part of its own
  // measurement. On failure the reason goes to stderr and stdout gets no "seconds=" line.
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!verdict) {
    std::fprintf(stderr, "failed: %s\n", verdict.error().c_str());
    return 1;
  }
  std::printf("seconds=%.4f peak_rss_kib=%ld\n", seconds, peak_rss_kib());
  return 0;
}

// Reading the file is part of it, as minisign reads it too.
int verify(const std::string& file, const std::string& signature, const std::string& pubkey) {
  // Signature and key are loaded and encoded before the clock starts; only the package read and
  // its check are timed.
  const std::string sig = update::encode_base64(read_file(signature));
  const std::string key = update::encode_base64(read_file(pubkey));
  auto start = Clock::now();
  const std::string package = read_file(file);
  auto read = Clock::now();
  // A default-constructed expected<void> means success, so only a failed check has to write to it.
  std::expected<void, std::string> verdict;
  if (auto verified = update::verify_package(key, sig, package); !verified)
    verdict = std::unexpected(verified.error());
  std::printf("read_seconds=%.4f verify_seconds=%.4f\n",
              std::chrono::duration<double>(read - start).count(),
              std::chrono::duration<double>(Clock::now() - read).count());
  return report(start, verdict);
}

int download(const std::string& url, const std::string& ca, const std::string& signature,
             const std::string& pubkey) {
  const std::string sig = update::encode_base64(read_file(signature));
  const std::string key = update::encode_base64(read_file(pubkey));
  // Creating the client falls inside the timed span, and so does the signature check after the
  // transfer.
  auto start = Clock::now();
  auto client = net::HttpClient::create(
      {.total_timeout = std::chrono::milliseconds(0), .user_agent = "orvane-bench", .ca_file = ca});
  if (!client) return report(start, std::unexpected(client.error()));
  asio::io_context io;
  std::expected<void, std::string> verdict;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        const update::Settings defaults;  // the bounds the update command downloads within
        auto package = co_await update::download_package(
            *client, url,
            {defaults.min_rate, defaults.max_package_bytes, defaults.package_deadline});
        if (!package) {
          verdict = std::unexpected(package.error());
          co_return;
        }
        if (auto verified = update::verify_package(key, sig, *package); !verified)
          verdict = std::unexpected(verified.error());
      },
      [](std::exception_ptr error) {
        // Rethrowing sends an unexpected exception out of io.run(); swallowed here, it would leave
        // verdict at its initial success.
        if (error) std::rethrow_exception(error);
      });
  io.run();
  return report(start, verdict);
}

int serve(const std::string& root, const std::string& keys) {
  auto host = devplatform::start_update_host(
      {.cert_file = keys + "/server.pem", .key_file = keys + "/server.key", .root = root});
  if (!host) {
    std::fprintf(stderr, "%s\n", host.error().c_str());
    return 1;
  }
  std::printf("%d\n", (*host)->port());
  // Stdout to a pipe is block-buffered, so without the flush a parent process waiting for the port
  // would see nothing while the loop below blocks.
  std::fflush(stdout);
  std::string line;
  // Input lines are discarded; only end of input matters. The host lives in this scope until then.
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  // argc counts the program name, so verify with its three arguments is 5. A wrong count falls
  // through to the usage text and status 2, distinct from the 1 of a failed run.
  if (mode == "verify" && argc == 5) return verify(argv[2], argv[3], argv[4]);
  if (mode == "download" && argc == 6) return download(argv[2], argv[3], argv[4], argv[5]);
  if (mode == "serve" && argc == 4) return serve(argv[2], argv[3]);
  std::fprintf(stderr, "usage: %s verify|download|serve ...\n", argv[0]);
  return 2;
}
