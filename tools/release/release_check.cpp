// The release check: each entry of a latest.json, downloaded and verified for every kind of client
// that would take it, with the client's own decoders, signature check, binding and kind rules.
#include "release_check.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <map>

#include "json/strict.hpp"
#include "net/http.hpp"
#include "os/file.hpp"
#include "os/platform.hpp"
#include "update/binding.hpp"
#include "update/check.hpp"
#include "update/download.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"
#include "update/package.hpp"
#include "update/version.hpp"

namespace orvane::release {

namespace {

namespace fs = std::filesystem;

// One kind of client, played against the manifest through its target. The name is the text that
// the report lines show.
struct Client {
  const char* name;
  update::Target target;
  bool released;  // handed to users; a Windows program of no kind is a development build
};

// Every kind of client this build makes, in the order the lines name them.
std::vector<Client> clients() {
  // Both systems are listed whatever system the check runs on, but all targets share this one
  // architecture.
  const std::string arch(os::arch());
  return {
      {"the Linux executable", {"linux", arch, std::nullopt}, true},
      {"the Debian package", {"linux", arch, "deb"}, true},
      {"the Windows program", {"windows", arch, std::nullopt}, false},
      {"the MSI", {"windows", arch, "msi"}, true},
      {"the setup program", {"windows", arch, "nsis"}, true},
  };
}

// 8 MiB, or 8,388,608 bytes. It limits a manifest read from a file as well as one fetched over
// https, and is also the body limit given to the HTTP client.
constexpr std::uint64_t max_manifest_bytes = 8ULL << 20;
constexpr std::uint64_t max_package_bytes = 1ULL << 30;

// Reads manifests and packages from a folder or over https, one request at a time.
class Reader {
 public:
  explicit Reader(std::string ca_file) : ca_file_(std::move(ca_file)) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() {
    if (client_) client_->stop();
  }

  static bool is_url(const std::string& source) { return source.find("://") != std::string::npos; }

  std::expected<update::UpdateManifest, std::string> manifest(const std::string& source) {
    if (!is_url(source)) {
      auto text = read_file(source, max_manifest_bytes);
      if (!text) return std::unexpected(text.error());
      auto value = json::parse_plain(*text);
      if (!value) return std::unexpected(value.error());
      return update::decode_manifest(*value);
    }
    if (auto ok = update::check_endpoints({source}); !ok) return std::unexpected(ok.error());
    auto client = http();
    if (!client) return std::unexpected(client.error());
    // The manifest comes back whole, and check_release picks the entries for each client itself,
    // so the version and target given here do not decide which clients are checked.
    auto checked = run(update::check_for_update(*client, {source}, "0.0.0",
                                                update::current_target(std::nullopt),
                                                bounds(max_manifest_bytes)));
    if (!checked) return std::unexpected(checked.error());
    // The result has two layers: the outer one holds an error, the inner one is empty when the
    // server answered without a manifest. That is a failure here, as there would be nothing to
    // check.
    if (!*checked) return std::unexpected(source + " offers no update (204 No Content)");
    return std::move(**checked);
  }

  // A package named by url: downloaded when the manifest was, else the file of the url's last
  // segment beside the manifest.
  std::expected<std::string, std::string> package(const std::string& manifest_source,
                                                  const std::string& url) {
    if (is_url(manifest_source)) {
      auto client = http();
      if (!client) return std::unexpected(client.error());
      return run(update::download_package(*client, url, bounds(max_package_bytes)));
    }
    // The query and fragment go first, since they may hold a slash of their own:
    // "dl/app.deb?from=a/b" becomes "dl/app.deb" and then "app.deb", where cutting at the last
    // slash alone would give "b". With no slash, rfind gives npos, npos + 1 wraps to 0, and the
    // whole name is kept.
    std::string name = url.substr(0, url.find_first_of("?#"));
    name = name.substr(name.rfind('/') + 1);
    return read_file(fs::path(manifest_source).parent_path() / name, max_package_bytes);
  }

 private:
  // Manifests and packages share the same minimum rate and base deadline; the size limit is the
  // one bound that differs.
  static update::DownloadBounds bounds(std::uint64_t max_bytes) {
    return {.min_rate = {.bytes = 1024, .window = std::chrono::seconds(60)},
            .max_bytes = max_bytes,
            .deadline = {.base = std::chrono::minutes(10)}};
  }

  static std::expected<std::string, std::string> read_file(const fs::path& path,
                                                           std::uint64_t max_bytes) {
    auto bytes = os::read_regular_file(path, max_bytes);
    if (bytes) return std::move(*bytes);
    switch (bytes.error()) {
      case os::ReadFailure::missing:
        return std::unexpected(path.string() + ": no such file");
      case os::ReadFailure::not_a_file:
        return std::unexpected(path.string() + ": not a regular file");
      case os::ReadFailure::too_large:
        return std::unexpected(path.string() + ": larger than a client reads");
      case os::ReadFailure::io:
        // Leaves the switch for the general message after it, which also ends the function for a
        // value the cases do not name.
        break;
    }
    return std::unexpected(path.string() + ": could not be read");
  }

  // The client is made on first use and then kept, so a check that reads files alone never makes
  // one and does not use ca_file. A failed creation is not remembered: the next call tries again.
  std::expected<net::HttpClient, std::string> http() {
    if (!client_) {
      auto made = net::HttpClient::create({.total_timeout = std::chrono::milliseconds(0),
                                           .user_agent = "orvane-release-check",
                                           .ca_file = ca_file_,
                                           .max_body = max_manifest_bytes});
      if (!made) return std::unexpected(made.error());
      client_ = std::move(*made);
    }
    return *client_;
  }

  // Runs one coroutine to its end on the calling thread, which lets the rest of the reader be
  // written as plain blocking calls. The handler may capture the local result by reference because
  // io_.run() returns only after the handler has run.
  template <class T>
  T run(asio::awaitable<T> task) {
    std::optional<T> result;
    // An io_context that has run out of work stays stopped. Without the restart, the second call
    // would return from io_.run() at once and leave the result empty.
    io_.restart();
    asio::co_spawn(io_, std::move(task), [&](const std::exception_ptr& error, T value) {
      // An exception thrown in a handler leaves through io_.run(), so a failed coroutine throws to
      // the caller of run and the empty result is never dereferenced.
      if (error) std::rethrow_exception(error);
      result = std::move(value);
    });
    io_.run();
    return std::move(*result);
  }

  std::string ca_file_;
  asio::io_context io_;
  std::optional<net::HttpClient> client_;
};

// Whether a client of this system could install the package at all, before its kind rule.
bool installs_here(const update::Target& target, update::PackageKind kind) {
  using update::PackageKind;
  // Any system other than Windows falls through to the Linux kinds, which fits the two systems
  // that clients() lists.
  if (target.os == "windows")
    return kind == PackageKind::nsis || kind == PackageKind::msi || kind == PackageKind::zip;
  return kind == PackageKind::elf || kind == PackageKind::deb;
}

// The steps a client takes once it has downloaded the package of the entry it chose.
std::expected<void, std::string> check_package(const update::UpdateManifest& manifest,
                                               const update::PlatformEntry& entry,
                                               const update::Target& target,
                                               const std::string& package,
                                               const CheckOptions& options) {
  // The signature comes first because it yields the comment that the binding check reads; until it
  // verifies, there is no comment to compare with the offer.
  auto comment = update::verify_package(options.pubkey, entry.signature, package);
  if (!comment) return std::unexpected(comment.error());
  // Any running version below the offered one: only what the signature names is held here.
  const update::Version lowest{.pre = {"0"}};
  const update::Offer offer{manifest.version, lowest, entry, target};
  if (auto ok = update::check_binding(*comment, offer, options.require_binding); !ok) return ok;
  // The kind is found from the package's bytes, not from its url or the entry's key. It must suit
  // both the system and the client's own kind, and a mismatch with either gives the same error.
  const update::PackageKind kind = update::detect_package_kind(package);
  if (!installs_here(target, kind) || !update::kind_accepted(target.kind, kind))
    return update::invalid_format();
  return {};
}

}  // namespace

bool Report::accepted() const {
  if (!manifest_refusals.empty()) return false;
  // An entry that no client takes has no refusal, so it does not fail the release.
  for (const auto& entry : entries)
    if (entry.refusal) return false;
  return true;
}

// Only a manifest that cannot be read ends the check early. Other findings are collected in the
// report, so one run shows the refusals of all entries together.
std::expected<Report, std::string> check_release(const std::string& source,
                                                 const CheckOptions& options) {
  Reader reader(options.ca_file);
  auto manifest = reader.manifest(source);
  if (!manifest) return std::unexpected(source + ": " + manifest.error());

  Report report;
  if (options.previous) {
    auto previous = reader.manifest(*options.previous);
    if (!previous) return std::unexpected(*options.previous + ": " + previous.error());
    // An equal version is refused too: 1.4.0 after 1.4.0 compares as 0. The entries are still
    // checked afterwards.
    if (update::compare_versions(manifest->version, previous->version) <= 0)
      report.manifest_refusals.push_back("version " + update::version_text(manifest->version) +
                                         ": not newer than the previous release's " +
                                         update::version_text(previous->version) +
                                         ", so no client would install it");
  }

  // Entries by key (the top-level url under the empty key).
  std::map<std::string, EntryResult> results;
  // Entries are recorded before any client chooses, so those that nobody takes still appear in the
  // report, with an empty client list.
  if (manifest->platforms) {
    for (const auto& [key, entry] : *manifest->platforms) results[key] = {key, entry.url};
  } else if (manifest->package) {
    results[""] = {"", manifest->package->url};
  }

  // Holds each package by url, failed reads included, so a file shared by several clients or
  // entries is read once and a failure is not tried again.
  std::map<std::string, std::expected<std::string, std::string>> packages;
  for (const auto& client : clients()) {
    auto entry = update::choose_platform(*manifest, client.target);
    if (!entry) {
      // A client of a system the release serves that finds nothing fails even with no update.
      if (!client.released) continue;
      bool serves_system = false;
      // For a Linux client, a key such as "linux-x86_64" counts as serving its system, whatever
      // the architecture after the dash. The empty key of the top-level url never matches.
      for (const auto& [key, result] : results)
        serves_system = serves_system || key.starts_with(client.target.os + "-");
      // The inner parentheses build a std::string first; client.name + ": " would try to add two
      // pointers.
      if (serves_system) report.manifest_refusals.push_back(client.name + (": " + entry.error()));
      continue;
    }
    EntryResult& result = results[entry->key];
    // Added before the checks, so the list names the clients that chose the entry, even when it is
    // then refused.
    result.clients.push_back(client.name);
    // The first refusal stands: later clients are listed but neither read nor verify the package
    // again.
    if (result.refusal) continue;
    // The url is checked before the package is read, so a refused url is never downloaded.
    auto checked = update::check_package_url(entry->url);
    if (checked) {
      auto package = packages.find(entry->url);
      if (package == packages.end())
        package = packages.emplace(entry->url, reader.package(source, entry->url)).first;
      if (package->second) {
        // The cached bytes are verified again for each client, because the binding and the kind
        // rule depend on the target.
        checked = check_package(*manifest, *entry, client.target, *package->second, options);
      } else {
        checked = std::unexpected(package->second.error());
      }
    }
    if (!checked) {
      result.refused_by = client.name;
      result.refusal = checked.error();
    }
  }
  // The map is sorted by key, which fixes the order of the report whatever order the clients chose
  // in.
  for (auto& [key, result] : results) report.entries.push_back(std::move(result));
  return report;
}

std::vector<std::string> report_lines(const Report& report) {
  std::vector<std::string> lines;
  lines.reserve(report.manifest_refusals.size() + report.entries.size());
  for (const auto& refusal : report.manifest_refusals) lines.push_back("REFUSED  " + refusal);
  for (const auto& entry : report.entries) {
    // A refusal outranks the client list. The three markers are padded to nine characters so that
    // the keys line up.
    std::string line = entry.refusal           ? "REFUSED  "
                       : entry.clients.empty() ? "unused   "
                                               : "ok       ";
    line += entry.key.empty() ? "(top-level url)" : entry.key;
    line += " " + entry.url + ": ";
    if (entry.refusal) {
      // Both optionals are dereferenced on the strength of refusal alone, so code that fills in an
      // EntryResult must set refused_by along with it, as check_release does.
      line += *entry.refused_by + ": " + *entry.refusal;
    } else if (entry.clients.empty()) {
      line += "taken by no client of this build";
    } else {
      for (std::size_t i = 0; i < entry.clients.size(); ++i)
        line += (i == 0 ? "" : ", ") + entry.clients[i];
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace orvane::release
