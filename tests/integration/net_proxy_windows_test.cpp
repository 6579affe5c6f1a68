// The HTTP client with the proxy set in the user's Internet settings, as Windows' own dialog stores
// them (the DefaultConnectionSettings value that WinHTTP reads): the request reaches the proxy, a
// bypass entry goes direct. The proxy is a loopback server that answers in the proxy's place and
// records the absolute address a client only sends to a proxy.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/http.hpp"
#include "support/http_client.hpp"
#include "support/loopback_server.hpp"
#include "support/run_coroutine.hpp"
#include "support/system.hpp"

// After the loopback server's sockets header, which has to come first.
#include <windows.h>

using namespace orvane;
using namespace orvane::testing;

namespace {

constexpr const wchar_t* connections_key =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr const wchar_t* settings_value = L"DefaultConnectionSettings";

// The value's flags.
constexpr std::uint32_t direct = 0x1, manual = 0x2, pac_url = 0x4;

// The user's Internet settings for the scope; the earlier ones come back at its end.
class InternetSettings {
 public:
  InternetSettings(std::uint32_t flags, const std::string& proxy, const std::string& bypass,
                   const std::string& pac = "") {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, connections_key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key_, nullptr) != ERROR_SUCCESS)
      throw std::runtime_error("cannot open the Internet settings");
    DWORD size = 0;
    if (RegQueryValueExW(key_, settings_value, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      saved_.emplace(size);
      RegQueryValueExW(key_, settings_value, nullptr, nullptr, saved_->data(), &size);
    }
    // Version, change counter, flags, then the proxy list, the bypass list and the PAC address,
    // each after its length; the fields the dialog keeps after them are left empty.
    std::vector<BYTE> blob;
    auto put = [&](std::uint32_t number) {
      for (int i = 0; i < 4; ++i) blob.push_back(static_cast<BYTE>(number >> (8 * i)));
    };
    auto put_text = [&](const std::string& text) {
      put(static_cast<std::uint32_t>(text.size()));
      blob.insert(blob.end(), text.begin(), text.end());
    };
    put(0x46);
    put(++counter);
    put(flags);
    put_text(proxy);
    put_text(bypass);
    put_text(pac);
    blob.resize(blob.size() + 32);
    write(blob);
  }
  ~InternetSettings() {
    if (saved_) {
      write(*saved_);
    } else {
      RegDeleteValueW(key_, settings_value);
    }
    RegCloseKey(key_);
  }
  InternetSettings(const InternetSettings&) = delete;
  InternetSettings& operator=(const InternetSettings&) = delete;

 private:
  void write(const std::vector<BYTE>& blob) {
    RegSetValueExW(key_, settings_value, 0, REG_BINARY, blob.data(),
                   static_cast<DWORD>(blob.size()));
  }

  static inline std::uint32_t counter = 0;
  HKEY key_ = nullptr;
  std::optional<std::vector<BYTE>> saved_;
};

}  // namespace

TEST(HttpProxy, the_proxy_in_the_users_internet_settings_carries_requests_unless_bypassed) {
  LoopbackServer proxy;
  LoopbackServer pac_host;
  std::string script = "function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:" +
                       std::to_string(proxy.port()) + "\"; }";
  pac_host.on("/proxy.pac", [&](const httplib::Request&, httplib::Response& res) {
    // WinHTTP would keep the connection for half a minute, and the server's end waits for it.
    res.set_header("Connection", "close");
    res.set_content(script, "application/x-ns-proxy-autoconfig");
  });
  std::string at = "127.0.0.1:" + std::to_string(proxy.port());
  struct Case {
    const char* name;
    std::uint32_t flags;
    std::string proxies, bypass, pac;
    const char* host;
    bool through;
  };
  const Case cases[] = {
      {"one proxy for all", manual, at, "", "", "127.0.0.1", true},
      {"a proxy per scheme", manual, "https=127.0.0.1:1;http=" + at, "", "", "127.0.0.1", true},
      {"a PAC script", pac_url, "", "", pac_host.origin() + "/proxy.pac", "127.0.0.1", true},
      {"bypassed by address", manual, at, "example.com;127.0.0.1", "", "127.0.0.1", false},
      {"bypassed as <local>", manual, at, "<local>", "", "localhost", false},
      {"the proxy switched off", direct, at, "", "", "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.answer("/ping", 200, "direct", "text/plain");
    InternetSettings settings(c.flags, c.proxies, c.bypass, c.pac);
    std::string url =
        "http://" + std::string(c.host) + ":" + std::to_string(server.port()) + "/ping";
    // A proxy is asked for the whole address.
    proxy.answer(url, 200, "from the proxy", "text/plain");
    auto before = proxy.seen().size();

    auto result = run(make_client().send(get(url)));
    ASSERT_TRUE(result) << text_of(result);
    EXPECT_EQ(result->body, c.through ? "from the proxy" : "direct");
    auto seen = proxy.seen();
    if (c.through) {
      ASSERT_EQ(seen.size(), before + 1);
      EXPECT_EQ(seen.back().path, url);
      EXPECT_TRUE(server.seen().empty());
    } else {
      EXPECT_EQ(seen.size(), before);
      EXPECT_EQ(server.seen().size(), 1u);
    }
  }
}
