// The installed web engine's name and version, for the support log.
#pragma once

#include <string>

namespace orvane::shell {

// "WebKitGTK 2.44.1" on Linux; "Edge WebView2 Runtime 120.0.2210.91" on Windows, or what stands
// in the way of one (no loader beside the program, no runtime installed). Cheap enough for the
// start: on Windows it loads the loader, which the window loads anyway.
std::string web_view_version();

}  // namespace orvane::shell
