// The engine's version on Windows: what the loader beside the program finds installed.
#include "shell/web_view_version.hpp"

#include <filesystem>

#include "os/wide_windows.hpp"
#include "shell/win32/webview2.hpp"

namespace orvane::shell {

// Asks the loader DLL beside the program which WebView2 runtime is installed and returns the
// answer as display text. It goes from program path to DLL to export to query, and each step that
// fails returns at once with its own "unknown" or "none" wording, so a caller gets no separate
// error to handle.
std::string web_view_version() {
  std::wstring program(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    if (length == 0) return "unknown (the program's path is unknown)";
    // A length equal to the buffer size means the path was cut off, so the loop doubles the buffer
    // and asks again.
    if (length < program.size()) {
      program.resize(length);
      break;
    }
    program.resize(program.size() * 2);
  }
  const auto loader = std::filesystem::path(program).parent_path() / L"WebView2Loader.dll";
  // Loaded as the window loads it, and left loaded for it.
  HMODULE module = LoadLibraryExW(loader.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return "none (no WebView2Loader.dll beside the program)";
  using GetVersion = decltype(&::GetAvailableCoreWebView2BrowserVersionString);
  auto get_version = reinterpret_cast<GetVersion>(reinterpret_cast<void*>(
      GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  if (get_version == nullptr) return "unknown (the loader cannot say)";
  LPWSTR version = nullptr;
  const HRESULT result = get_version(nullptr, &version);
  if (FAILED(result) || version == nullptr) {
    // Freeing null does nothing, so this covers both a failed call and a success that gave no
    // string.
    CoTaskMemFree(version);
    return "none (the Edge WebView2 Runtime is not installed)";
  }
  std::string text = "Edge WebView2 Runtime " + os::narrow(version);
  // text holds its own converted copy by now, so the callee's string can go.
  CoTaskMemFree(version);
  return text;
}

}  // namespace orvane::shell
