// Finding and loading WebView2Loader.dll, and the texts for a web view that cannot start.
#include "shell/win32/loader.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "os/error.hpp"
#include "os/wide_windows.hpp"

namespace orvane::shell::win32 {
namespace {

// Turns the loader DLL beside the executable into a callable function, and turns failures into
// text for the user. Loader::load() must succeed first: it checks the file, maps the DLL, resolves
// one export and keeps only that pointer in the Loader. create_environment() then calls through
// the pointer, and web_view_error() words the HRESULT of a step that fails afterwards.
constexpr wchar_t loader_name[] = L"WebView2Loader.dll";
constexpr char download_page[] = "https://developer.microsoft.com/microsoft-edge/webview2/";

// A path that does not fit makes GetModuleFileNameW return the full buffer size, so only a smaller
// length means a complete path. The buffer grows from 260 to 520 to 1040 characters and so on; an
// empty result means the call failed.
std::filesystem::path executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

std::expected<Loader, std::string> Loader::load() {
  const std::filesystem::path dll = executable_path().parent_path() / loader_name;
  const std::string shown = os::narrow(dll.wstring());
  std::error_code ec;
  if (!std::filesystem::is_regular_file(dll, ec)) {
    return std::unexpected(
        "the Edge web view's loader " + shown +
        " is missing; it comes with the client's installer (reinstalling puts it back) and with "
        "Microsoft's WebView2 SDK (" +
        download_page + ")");
  }
  // Its own dependencies come from beside it or from the system folder, never from the current
  // folder or PATH.
  HMODULE module = LoadLibraryExW(dll.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    return std::unexpected("cannot load " + shown + ": " +
                           os::to_string(os::last_error("LoadLibraryExW")));
  }
  auto create = reinterpret_cast<CreateEnvironmentWithOptions>(
      reinterpret_cast<void*>(GetProcAddress(module, create_environment_export)));
  if (create == nullptr) {
    FreeLibrary(module);
    return std::unexpected(shown + " is not the Edge web view's loader: it has no " +
                           create_environment_export);
  }
  // No FreeLibrary on this path: create points into the DLL and would dangle once it was unloaded.
  return Loader(create);
}

HRESULT Loader::create_environment(
    PCWSTR user_data_folder,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const {
  // The first null selects the installed runtime instead of a fixed folder; the second keeps the
  // default environment options.
  return create_(nullptr, user_data_folder, nullptr, handler);
}

std::string web_view_error(const std::string& step, HRESULT result) {
  if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
      result == HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED)) {
    return std::string("the Microsoft Edge WebView2 Runtime is not installed; install it from ") +
           download_page + " and start the client again";
  }
  // "0x", eight digits and the terminator take 11 of the 16 characters; E_POINTER, for one, reads
  // 0x80004003.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return "the Edge web view cannot start (" + step + " failed with " + code + ")";
}

}  // namespace orvane::shell::win32
