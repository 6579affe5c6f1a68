// A stand-in for the Edge web view's loader, WebView2Loader.dll, for the program's tests under Wine
// (which has no web-view runtime). Its CreateCoreWebView2EnvironmentWithOptions does what the
// variable ORVANE_TEST_LOADER says:
//   no-runtime-later  accepts, then reports that no runtime is installed from the message loop
//   never             accepts and never completes: the window stays without its page
// Like the real one, it wants a single-threaded apartment and an existing data folder. It writes
// the runtime's settings it finds in the environment (every WEBVIEW2_* variable, as NAME=VALUE
// lines in order) to the file named by ORVANE_TEST_LOADER_RECORD, when that is set.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/win32/webview2.hpp"

namespace {

constexpr HRESULT no_runtime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* held = nullptr;

void CALLBACK report_no_runtime(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  if (auto* handler = std::exchange(held, nullptr)) {
    handler->Invoke(no_runtime, nullptr);
    handler->Release();
  }
}

bool on_an_sta() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  return SUCCEEDED(CoGetApartmentType(&type, &qualifier)) &&
         (type == APTTYPE_STA || type == APTTYPE_MAINSTA);
}

// The environment's names are compared without regard to case, as Windows reads them.
void record_runtime_settings() {
  const char* record = std::getenv("ORVANE_TEST_LOADER_RECORD");
  if (record == nullptr) return;
  constexpr std::wstring_view prefix = L"WEBVIEW2_";
  std::vector<std::string> settings;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const std::wstring_view text(entry);
      if (text.size() <= prefix.size() ||
          CompareStringOrdinal(entry, static_cast<int>(prefix.size()), prefix.data(),
                               static_cast<int>(prefix.size()), TRUE) != CSTR_EQUAL)
        continue;
      std::string line;
      for (wchar_t c : text) line += static_cast<char>(c);  // the tests' values are ASCII
      settings.push_back(line + "\n");
    }
    FreeEnvironmentStringsW(block);
  }
  std::sort(settings.begin(), settings.end());
  // Whole or not at all: the test reads it as soon as it is there.
  const std::string part = std::string(record) + ".part";
  if (std::FILE* file = std::fopen(part.c_str(), "wb")) {
    for (const std::string& line : settings) std::fputs(line.c_str(), file);
    std::fclose(file);
    MoveFileExA(part.c_str(), record, MOVEFILE_REPLACE_EXISTING);
  }
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!on_an_sta()) return CO_E_NOTINITIALIZED;
  if (handler == nullptr || user_data_folder == nullptr) return E_INVALIDARG;
  if (DWORD attributes = GetFileAttributesW(user_data_folder);
      attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return E_ACCESSDENIED;

  record_runtime_settings();
  const char* variable = std::getenv("ORVANE_TEST_LOADER");
  const std::string_view mode = variable != nullptr ? variable : "";
  if (mode == "no-runtime-later") {
    if (held != nullptr || SetTimer(nullptr, 0, 0, report_no_runtime) == 0) return E_FAIL;
    handler->AddRef();
    held = handler;
    return S_OK;
  }
  if (mode == "never") {
    handler->AddRef();  // kept for good, as a runtime that is still starting would
    return S_OK;
  }
  return E_NOTIMPL;
}
