// The engine's version on Linux: the WebKitGTK library the program runs with.
#include <webkit2/webkit2.h>

#include "shell/web_view_version.hpp"

namespace orvane::shell {

std::string web_view_version() {
  return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

}  // namespace orvane::shell
