// The Edge web view's loader, WebView2Loader.dll, loaded at run time from beside the executable.
#pragma once

#include <expected>
#include <string>

#include "shell/win32/webview2.hpp"

namespace orvane::shell::win32 {

class Loader {
 public:
  // Loads the DLL from the executable's own folder, never from the search path. The error says
  // which file is missing and where it comes from. The DLL stays loaded for the life of the
  // process.
  static std::expected<Loader, std::string> load();

  // Starts creating the environment of the installed runtime, with its data in user_data_folder.
  // handler runs later on this thread's message loop (or at once); this thread must be an STA.
  HRESULT create_environment(
      PCWSTR user_data_folder,
      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const;

 private:
  explicit Loader(CreateEnvironmentWithOptions create) : create_(create) {}
  CreateEnvironmentWithOptions create_;
};

// What a failed step of the web view's creation means for the user: a missing runtime said plainly
// with where to get it, anything else with the step and its HRESULT.
std::string web_view_error(const std::string& step, HRESULT result);

}  // namespace orvane::shell::win32
