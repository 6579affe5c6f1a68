// The system's proxy on Windows: the user's Internet settings as WinHTTP reads them, with
// automatic detection (WPAD) and a PAC script's answer before the manual settings.
#include <windows.h>
#include <winhttp.h>

#include "net/proxy.hpp"
#include "os/wide_windows.hpp"

namespace orvane::net {

namespace {

std::string narrow_or_empty(const wchar_t* text) {
  return text == nullptr ? std::string() : os::narrow(text);
}

// The parts of the user's settings, their strings released by the destructor.
struct UserSettings : WINHTTP_CURRENT_USER_IE_PROXY_CONFIG {
  UserSettings() : WINHTTP_CURRENT_USER_IE_PROXY_CONFIG{} {}
  ~UserSettings() {
    GlobalFree(lpszAutoConfigUrl);
    GlobalFree(lpszProxy);
    GlobalFree(lpszProxyBypass);
  }
  UserSettings(const UserSettings&) = delete;
  UserSettings& operator=(const UserSettings&) = delete;
};

// What automatic detection or the PAC script says, or none when neither gave an answer.
std::optional<ProxyAddress> automatic_proxy(const UserSettings& settings,
                                            const ProxyTarget& target) {
  HINTERNET session = WinHttpOpen(L"Orvane", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) return std::nullopt;
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (settings.fAutoDetect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (settings.lpszAutoConfigUrl != nullptr) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = settings.lpszAutoConfigUrl;
  }
  // A PAC file behind an authenticating server is fetched as the logged-in user.
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  std::optional<ProxyAddress> answer;
  if (WinHttpGetProxyForUrl(session, os::widen(target.url).c_str(), &options, &info)) {
    answer =
        info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY
            ? manual_proxy(narrow_or_empty(info.lpszProxy), narrow_or_empty(info.lpszProxyBypass),
                           target.scheme, target.host, target.port)
            : ProxyAddress();
    GlobalFree(info.lpszProxy);
    GlobalFree(info.lpszProxyBypass);
  }
  WinHttpCloseHandle(session);
  return answer;
}

}  // namespace

ProxyAddress system_proxy(const ProxyTarget& target) {
  UserSettings settings;
  if (!WinHttpGetIEProxyConfigForCurrentUser(&settings)) return {};
  if (settings.fAutoDetect || settings.lpszAutoConfigUrl != nullptr)
    if (auto answer = automatic_proxy(settings, target)) return *answer;
  // As Windows' own programs do: no automatic answer leaves the manual settings.
  return manual_proxy(narrow_or_empty(settings.lpszProxy),
                      narrow_or_empty(settings.lpszProxyBypass), target.scheme, target.host,
                      target.port);
}

}  // namespace orvane::net
