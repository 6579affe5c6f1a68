// The development update host over cpp-httplib's TLS server.
#include "update_host.hpp"

#include <httplib.h>

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

namespace orvane::devplatform {

namespace {

// Package names are plain file names: no folders, nothing hidden.
bool is_plain_name(const std::string& name) {
  if (name.empty() || name.front() == '.') return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
      return false;
  return true;
}

// ": address already in use" for the errno a failed bind left, or nothing when it left none.
std::string reason(int error) {
  if (error == 0) return "";
  std::string text = std::generic_category().message(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return ": " + text;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

class Host final : public UpdateHost {
 public:
  Host(UpdateHostOptions options, std::unique_ptr<httplib::SSLServer> server, int port)
      : options_(std::move(options)), server_(std::move(server)), port_(port) {
    routes();
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only reaches a server that is already running.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Host() override {
    server_->stop();
    thread_.join();
  }
  int port() const override { return port_; }
  std::string origin() const override {
    return "https://" + options_.host + ":" + std::to_string(port_);
  }

 private:
  void routes() {
    if (options_.log_requests) {
      server_->set_logger([](const httplib::Request& req, const httplib::Response& res) {
        std::fprintf(stderr, "update host: %s %s %d\n", req.method.c_str(), req.path.c_str(),
                     res.status);
      });
    }
    server_->Get(
        "/download/latest.json", [this](const httplib::Request& req, httplib::Response& res) {
          std::ifstream file(options_.root / "latest.json", std::ios::binary);
          if (!file) {
            res.status = 204;
            return;
          }
          std::ostringstream text;
          text << file.rdbuf();
          std::string body = text.str();
          // Packages are offered under the name the client asked by: some TLS stacks (Wine's) check
          // a certificate only against a host name, never against an address.
          const bool by_name = req.get_header_value("Host") == "localhost:" + std::to_string(port_);
          replace_all(body, "{{origin}}",
                      by_name ? "https://localhost:" + std::to_string(port_) : origin());
          res.set_content(body, "application/json");
        });
    server_->Get(R"(/download/([^/]+))",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   const std::string name = req.matches[1];
                   std::error_code ec;
                   const auto path = options_.root / name;
                   if (!is_plain_name(name) || !std::filesystem::is_regular_file(path, ec)) {
                     res.status = 404;
                     return;
                   }
                   const auto size = std::filesystem::file_size(path, ec);
                   auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
                   if (ec || !*file) {
                     res.status = 404;
                     return;
                   }
                   // Streamed, so large packages never sit in memory here.
                   res.set_content_provider(
                       size, "application/octet-stream",
                       [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                         std::vector<char> buffer(std::min<std::size_t>(length, 1 << 20));
                         file->seekg(static_cast<std::streamoff>(offset));
                         file->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                         if (file->gcount() <= 0) return false;
                         return sink.write(buffer.data(), static_cast<std::size_t>(file->gcount()));
                       });
                 });
  }

  UpdateHostOptions options_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_;
  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<UpdateHost>, std::string> start_update_host(
    UpdateHostOptions options) {
  auto server =
      std::make_unique<httplib::SSLServer>(options.cert_file.c_str(), options.key_file.c_str());
  if (!server->is_valid())
    return std::unexpected("cannot use the certificate " + options.cert_file + " and key " +
                           options.key_file);
  // Headers and body go out in separate writes; without this each answer waits on a delayed ACK.
  server->set_tcp_nodelay(true);
  // Not cpp-httplib's default SO_REUSEPORT, with which a taken port would be shared silently.
  server->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  int port = options.port;
  errno = 0;
  if (port == 0) {
    port = server->bind_to_any_port(options.host);
  } else if (!server->bind_to_port(options.host, port)) {
    port = -1;
  }
  const int bind_error = errno;
  if (port < 0)
    return std::unexpected("cannot listen on " + options.host + ":" + std::to_string(options.port) +
                           reason(bind_error));
  return std::make_unique<Host>(std::move(options), std::move(server), port);
}

}  // namespace orvane::devplatform
