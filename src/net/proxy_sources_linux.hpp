// Where the system's proxy answer comes from on Linux. GIO's own choice of resolver is kept in
// this process only where it is light (GNOME's, which reads the desktop's settings and hands a PAC
// script to a runner on the session bus); elsewhere GIO would load libproxy and its JavaScript
// engine into the client for the rest of its life, so the question goes out of process: to the
// desktop portal where one answers on the session bus, else to a helper program that asks GIO and
// exits.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::net {

// Proxies in GIO's form and order: "http://host:port", "socks5://host:port", ..., "direct://".
using ProxyList = std::vector<std::string>;

// GIO's default resolver, asked in this process; none when it has no answer.
std::optional<ProxyList> gio_proxies(const std::string& url);

// The helper program at `helper` asked for url, given as a line on its standard input (it prints
// GIO's answer, one proxy a line, and exits 0); none when it cannot be run, fails, or has not
// finished within `bound` (it is killed).
std::optional<ProxyList> helper_proxies(const std::filesystem::path& helper, const std::string& url,
                                        std::chrono::milliseconds bound);

// The helper installed with the client: beside the program (a build tree, an unpacked archive),
// else in ../libexec/orvane/ from it. Empty when there is none.
std::filesystem::path installed_helper();

// The system's answer for url: GIO's resolver in this process when the desktop is GNOME or
// GIO_USE_PROXY_RESOLVER names a resolver; otherwise the desktop portal's ProxyResolver on the
// session bus, then `helper` (when not empty), then GIO in this process. None when the source
// asked has no answer. May take seconds; any thread.
std::optional<ProxyList> system_proxies(const std::string& url,
                                        const std::filesystem::path& helper);

}  // namespace orvane::net
