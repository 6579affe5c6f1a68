// The Win32 backend: COM and DPI set-up, the main window with the Edge web view, the message loop,
// the host that posts to it; and Builder::run over it.
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "os/error.hpp"
#include "os/wide_windows.hpp"
#include "shell/backend.hpp"
#include "shell/known_folder_windows.hpp"
#include "shell/win32/loader.hpp"
#include "shell/win32/web_view.hpp"

namespace orvane::shell {
namespace {

constexpr UINT run_tasks_message = WM_APP + 1;
constexpr wchar_t task_window_class[] = L"Orvane.Tasks";
constexpr wchar_t main_window_class[] = L"Orvane.Window";
constexpr int logical_dpi = 96;

// Tasks posted from any thread, run by the main thread's message loop. One wake-up message is
// outstanding at a time, however many tasks wait.
struct TaskQueue {
  std::mutex lock;
  std::deque<std::function<void()>> tasks;
  HWND target = nullptr;  // the message-only window; null once it is gone
  bool wake_pending = false;

  void post(std::function<void()> task) {
    std::lock_guard guard(lock);
    tasks.push_back(std::move(task));
    if (!wake_pending && target != nullptr)
      wake_pending = PostMessageW(target, run_tasks_message, 0, 0) != FALSE;
  }

  void run_all() {
    std::deque<std::function<void()>> ready;
    {
      std::lock_guard guard(lock);
      ready.swap(tasks);
      wake_pending = false;
    }
    for (auto& task : ready) task();
  }

  // Nothing runs any more; the tasks still waiting are dropped (they may hold the application).
  void close() {
    std::deque<std::function<void()>> dropped;
    std::lock_guard guard(lock);
    target = nullptr;
    dropped.swap(tasks);
  }
};

// What the host and the window procedure reach on the main thread.
struct MainWindow {
  std::string label;
  std::atomic<HWND> window = nullptr;  // null once destroyed; read by before_exit on any thread
  std::unique_ptr<win32::MainWebView> view;
  std::string failure;  // why the loop ended, when the web view could not be created
};

class Win32Host : public Host {
 public:
  Win32Host(std::shared_ptr<MainWindow> main, std::shared_ptr<TaskQueue> queue)
      : main_(std::move(main)), queue_(std::move(queue)) {}

  void post(std::function<void()> task) override { queue_->post(std::move(task)); }

  bool emit(const std::string& event, const std::string& payload_json) override {
    if (main_->window == nullptr || !main_->view) return false;
    main_->view->emit(event, payload_json);
    return true;
  }

  // The later copy let this process take the foreground (AllowSetForegroundWindow); Windows has
  // no token to pass.
  bool focus(std::string_view label, std::string_view) override {
    if (main_->window == nullptr || label != main_->label) return false;
    return SetForegroundWindow(main_->window) != FALSE;
  }

  // An installer has started and takes over: the window goes at once rather than sit frozen until
  // the process ends, and the web view is closed so that its runtime lets go of the data folder
  // the new version opens next. Any thread may ask; it waits for the window's thread a bounded
  // time, since the process ends right after.
  void before_exit() override {
    auto close = [main = main_] {
      if (HWND window = main->window; window != nullptr) ShowWindow(window, SW_HIDE);
      main->view.reset();
    };
    HWND window = main_->window;
    if (window != nullptr && GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
      close();
      return;
    }
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    // A queue already closed drops the task, and with it the promise: the wait ends at once.
    queue_->post([close, closed] {
      close();
      closed->set_value();
    });
    done.wait_for(std::chrono::seconds(2));
  }

 private:
  std::shared_ptr<MainWindow> main_;
  std::shared_ptr<TaskQueue> queue_;
};

// The web view's data (its caches) is per user and machine: the local application-data folder.
std::optional<std::filesystem::path> web_view_data_dir(std::string_view identifier) {
  auto local = known_folder(FOLDERID_LocalAppData);
  if (!local) return std::nullopt;
  return *local / os::widen(identifier) / L"WebView2";
}

// Sizes the window for a client area of the configured logical size at the window's DPI, and
// centres it in the work area of its monitor.
void place(HWND window, const WindowConfig& config, DWORD style) {
  UINT dpi = GetDpiForWindow(window);
  if (dpi == 0) dpi = logical_dpi;
  RECT frame{0, 0, MulDiv(config.width, static_cast<int>(dpi), logical_dpi),
             MulDiv(config.height, static_cast<int>(dpi), logical_dpi)};
  AdjustWindowRectExForDpi(&frame, style, FALSE, 0, dpi);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  RECT where{};
  GetWindowRect(window, &where);
  if (config.centered) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
      const RECT& work = monitor.rcWork;
      where.left = work.left + (work.right - work.left - width) / 2;
      where.top = work.top + (work.bottom - work.top - height) / 2;
    }
  }
  SetWindowPos(window, nullptr, where.left, where.top, width, height,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK task_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (message == run_tasks_message) {
    reinterpret_cast<TaskQueue*>(GetWindowLongPtrW(window, GWLP_USERDATA))->run_all();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* main = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (main == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_SIZE:
      if (main->view) {
        main->view->set_visible(wparam != SIZE_MINIMIZED);
        if (wparam != SIZE_MINIMIZED) main->view->fit_to_window();
      }
      return 0;
    case WM_MOVE:
      if (main->view) main->view->window_moved();
      return 0;
    case WM_SETFOCUS:
      if (main->view) main->view->take_focus();
      return 0;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DESTROY:
      if (main->view) main->view->close();
      main->window = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

class Win32Backend : public Backend {
 public:
  ~Win32Backend() override {
    main_->view.reset();
    if (main_->window != nullptr) DestroyWindow(main_->window);
    queue_->close();
    if (task_window_ != nullptr) DestroyWindow(task_window_);
    if (com_started_) CoUninitialize();
  }

  std::expected<std::shared_ptr<Host>, std::string> start(const Context&) override {
    // The window's size is in logical pixels: scaled to each monitor, the page drawn sharp. A
    // manifest that set this already makes the call fail, which changes nothing.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    // The web view lives in a single-threaded apartment: this thread's.
    if (HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr))
      return std::unexpected(win32::web_view_error("CoInitializeEx", hr));
    com_started_ = true;
    auto loader = win32::Loader::load();
    if (!loader) return std::unexpected(loader.error());
    loader_.emplace(*loader);

    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW tasks{};
    tasks.cbSize = sizeof tasks;
    tasks.lpfnWndProc = task_window_proc;
    tasks.hInstance = instance;
    tasks.lpszClassName = task_window_class;
    WNDCLASSEXW main{};
    main.cbSize = sizeof main;
    main.lpfnWndProc = main_window_proc;
    main.hInstance = instance;
    main.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    main.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    main.lpszClassName = main_window_class;
    // The executable's icon resource, when it has one.
    main.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    main.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                 GetSystemMetrics(SM_CXSMICON),
                                                 GetSystemMetrics(SM_CYSMICON), 0));
    for (const WNDCLASSEXW* window_class : {&tasks, &main}) {
      if (RegisterClassExW(window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return std::unexpected(os::to_string(os::last_error("RegisterClassExW")));
    }
    task_window_ = CreateWindowExW(0, task_window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   instance, queue_.get());
    if (task_window_ == nullptr)
      return std::unexpected(os::to_string(os::last_error("CreateWindowExW")));
    {
      std::lock_guard guard(queue_->lock);
      queue_->target = task_window_;
    }
    return std::make_shared<Win32Host>(main_, queue_);
  }

  std::expected<void, std::string> create_window(const Context& context, const App&,
                                                 Dispatcher& dispatcher) override {
    const WindowConfig& config = context.window;
    if (config.width <= 0 || config.height <= 0) {
      return std::unexpected("window " + config.label + " has no size");
    }
    auto data = web_view_data_dir(context.identifier);
    if (!data) return std::unexpected(std::string("no local application-data folder"));
    DWORD style =
        config.decorations ? WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX : WS_POPUP;
    if (config.resizable) style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
    HWND window = CreateWindowExW(0, main_window_class, os::widen(config.title).c_str(), style,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), main_.get());
    if (window == nullptr) {
      return std::unexpected("cannot create window " + config.label + ": " +
                             os::to_string(os::last_error("CreateWindowExW")));
    }
    main_->label = config.label;
    main_->window = window;
    place(window, config, style);

    MainWindow* main = main_.get();
    main_->view = std::make_unique<win32::MainWebView>(
        context, dispatcher, window,
        [queue = queue_](std::function<void()> task) { queue->post(std::move(task)); },
        [main](std::string error) {
          main->failure = std::move(error);
          if (main->window != nullptr) PostMessageW(main->window, WM_CLOSE, 0, 0);
        });
    if (auto started = main_->view->start(*loader_, *data); !started) {
      return std::unexpected(started.error());
    }
    // A window of fixed size is never maximised, though a shortcut set to "Run: Maximized" asks
    // for it (SW_SHOWDEFAULT would follow it, and Windows may apply it to the first call anyway).
    ShowWindow(window, SW_SHOWNORMAL);
    if (IsZoomed(window)) ShowWindow(window, SW_RESTORE);
    return {};
  }

  std::expected<void, std::string> run_loop() override {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // Nothing of the page reaches the dispatcher after this.
    main_->view.reset();
    if (!main_->failure.empty()) return std::unexpected(main_->failure);
    return {};
  }

 private:
  bool com_started_ = false;
  std::optional<win32::Loader> loader_;
  std::shared_ptr<MainWindow> main_ = std::make_shared<MainWindow>();
  std::shared_ptr<TaskQueue> queue_ = std::make_shared<TaskQueue>();
  HWND task_window_ = nullptr;
};

}  // namespace

std::expected<int, std::string> Builder::run(const Context& context) {
  Win32Backend backend;
  return run(context, backend);
}

}  // namespace orvane::shell
