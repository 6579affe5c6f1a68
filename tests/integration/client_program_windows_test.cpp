// The Windows program under Wine, where no Edge web-view runtime is ever installed: without its
// loader, or with the SDK's loader (which finds no runtime) or a stand-in that reports none later,
// it says what is missing and where to get it, in its support log too, and ends with 101. With a
// stand-in that never
// completes, its window is up as configured, takes the focus when the program is started again,
// and ends the program when it is closed.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "support/process.hpp"
#include "support/system.hpp"

namespace {

using orvane::testing::ChildProcess;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;

constexpr char download_page[] = "https://developer.microsoft.com/microsoft-edge/webview2/";

enum class Loader { none, sdk, stand_in };

// A copy of the program in a folder of its own, with a loader beside it or not.
struct InstalledClient {
  TempDir folder;
  std::filesystem::path program = folder / "orvane.exe";

  explicit InstalledClient(Loader loader) {
    std::filesystem::copy_file(orvane::testing::built_file(ORVANE_CLIENT_BIN), program);
    if (loader != Loader::none) {
      std::filesystem::copy_file(
          orvane::testing::built_file(loader == Loader::sdk ? ORVANE_SDK_LOADER_DLL
                                                            : ORVANE_TEST_LOADER_DLL),
          folder / "WebView2Loader.dll");
    }
  }

  ChildProcess start(ChildProcess::Show show = ChildProcess::Show::normal) const {
    return ChildProcess(program, {}, folder.path(),
                        {.output = ChildProcess::Output::with_errors, .show = show});
  }
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The support log in the local application-data folder. Read from the environment: asking the
// shell here, as the program does, makes Wine start the program's first copy seconds late.
std::filesystem::path log_file() {
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  if (local == nullptr) return {};
  return std::filesystem::path(local) / ORVANE_APP_ID / "logs" / "orvane.log";
}

// Polls probe for up to ten seconds until it answers true.
template <class Probe>
bool eventually(Probe probe) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!probe()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(ClientProgram, without_a_web_view_it_says_what_is_missing_and_ends_with_101) {
  struct Case {
    const char* what;
    Loader loader;
    const char* loader_mode;
    const char* names;
  };
  const Case cases[] = {
      {"no loader beside it", Loader::none, nullptr, "WebView2Loader.dll is missing"},
      {"the SDK's loader, which finds no runtime", Loader::sdk, nullptr,
       "the Microsoft Edge WebView2 Runtime is not installed"},
      {"a loader that reports no runtime later", Loader::stand_in, "no-runtime-later",
       "the Microsoft Edge WebView2 Runtime is not installed"},
  };
  ScopedEnv offline("PLATFORM_API_BASE", "http://127.0.0.1:9");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstalledClient client(c.loader);
    std::optional<std::string> mode;
    if (c.loader_mode != nullptr) mode = c.loader_mode;
    ScopedEnv loader("ORVANE_TEST_LOADER", mode);
    // The prefix keeps the log of earlier runs: only what this run adds counts.
    std::error_code none;
    const auto before = std::filesystem::file_size(log_file(), none);
    ChildProcess process = client.start();
    auto line = process.line();
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with("应用运行失败：")) << *line;
    EXPECT_NE(line->find(c.names), std::string::npos) << *line;
    EXPECT_NE(line->find(download_page), std::string::npos) << *line;
    EXPECT_EQ(process.exit_status(), 101);
    std::string added = read_file(log_file());
    if (!none && added.size() >= before) added.erase(0, before);
    EXPECT_NE(added.find(" INFO  start     version "), std::string::npos) << added;
    EXPECT_NE(added.find(", windows "), std::string::npos) << added;
    EXPECT_NE(added.find(" ERROR start     " + *line + "\n"), std::string::npos) << added;
    EXPECT_NE(added.find(" INFO  end       exit status 101\n"), std::string::npos) << added;
  }
}

TEST(ClientProgram, its_window_is_fixed_centred_and_sized_for_the_page_until_it_is_closed) {
  InstalledClient client(Loader::stand_in);
  ScopedEnv offline("PLATFORM_API_BASE", "http://127.0.0.1:9");
  ScopedEnv loader("ORVANE_TEST_LOADER", "never");
  // Only debug builds and builds for the tests open the page to WebDriver, or let the runtime take
  // its settings from the environment, where any program of the user could put them.
  ScopedEnv debugging("ORVANE_REMOTE_DEBUGGING_PORT", "9222");
  ScopedEnv browser_arguments("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
                              "--remote-debugging-port=9333");
  ScopedEnv browser("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "C:\\elsewhere");
  ScopedEnv data("WEBVIEW2_USER_DATA_FOLDER", "C:\\shared");
  ScopedEnv channel("webview2_release_channel_preference", "1");
  TempDir seen;
  ScopedEnv record("ORVANE_TEST_LOADER_RECORD", (seen / "settings").string());
  // Started from a shortcut set to "Run: Maximized", it shows at its own size all the same.
  ChildProcess process = client.start(ChildProcess::Show::maximized);
  HWND window = nullptr;
  ASSERT_TRUE(eventually([&] {
    window = FindWindowW(L"Orvane.Window", L"Orvane 智能终端");
    return window != nullptr && IsWindowVisible(window);
  }));
  EXPECT_FALSE(IsZoomed(window));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(seen / "settings"); }));
#ifdef NDEBUG
  EXPECT_EQ(read_file(seen / "settings"), "");
#else
  EXPECT_EQ(read_file(seen / "settings"),
            "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS=--remote-debugging-port=9333 "
            "--remote-debugging-port=9222\n"
            "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=C:\\elsewhere\n"
            "WEBVIEW2_USER_DATA_FOLDER=C:\\shared\n"
            "webview2_release_channel_preference=1\n");
#endif

  const int dpi = static_cast<int>(GetDpiForWindow(window));
  RECT client_area{};
  ASSERT_TRUE(GetClientRect(window, &client_area));
  EXPECT_EQ(client_area.right, MulDiv(420, dpi, 96));
  EXPECT_EQ(client_area.bottom, MulDiv(660, dpi, 96));

  const LONG style = GetWindowLongW(window, GWL_STYLE);
  EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME) << "resizable by its border";
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);

  RECT frame{};
  ASSERT_TRUE(GetWindowRect(window, &frame));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor));
  const RECT& work = monitor.rcWork;
  EXPECT_NEAR(frame.left - work.left, work.right - frame.right, 1);
  EXPECT_NEAR(frame.top - work.top, work.bottom - frame.bottom, 1);

  // Another window in front; a second start hands over and ends with 0, and this one comes forward.
  HWND other = CreateWindowExW(0, L"STATIC", L"in front", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                               200, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(other, nullptr);
  SetForegroundWindow(other);
  ASSERT_TRUE(eventually([&] { return GetForegroundWindow() == other; }));
  ChildProcess second = client.start();
  EXPECT_EQ(second.exit_status(), 0);
  EXPECT_TRUE(eventually([&] { return GetForegroundWindow() == window; }));
  DestroyWindow(other);

  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(process.exit_status(), 0);
  EXPECT_FALSE(IsWindow(window));
}

}  // namespace
