// The main window's web view over the Edge web view (WebView2).
#include "shell/win32/web_view.hpp"

#include <shlwapi.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "os/wide_windows.hpp"
#include "shell/assets.hpp"
#include "shell/win32/com.hpp"

namespace orvane::shell::win32 {
namespace {

// The app's own origin: a host that never resolves, answered from memory before any network.
constexpr std::wstring_view origin = L"https://app.orvane.invalid";
constexpr wchar_t origin_filter[] = L"https://app.orvane.invalid/*";
constexpr wchar_t start_page[] = L"https://app.orvane.invalid/index.html";

// The request path of a URI of the app's own origin, without query or fragment; none for any
// other URI.
std::optional<std::string> own_path(std::wstring_view uri) {
  if (!uri.starts_with(origin)) return std::nullopt;
  std::wstring_view rest = uri.substr(origin.size());
  if (rest.empty()) return "/";
  if (rest.front() != L'/') return std::nullopt;
  return os::narrow(rest.substr(0, rest.find_first_of(L"?#")));
}

bool own_origin(std::wstring_view uri) {
  return own_path(uri).has_value();
}

// Navigations stay on the app's own origin.
HRESULT allow_own_origin(ICoreWebView2NavigationStartingEventArgs* args) {
  CoTaskString uri;
  if (FAILED(args->get_Uri(uri.put())) || !own_origin(uri.view())) return args->put_Cancel(TRUE);
  return S_OK;
}

// Any local program could drive a page that accepts WebDriver: only debug builds and builds for the
// tests (ORVANE_AUTOMATION) do.
#if !defined(NDEBUG) || defined(ORVANE_AUTOMATION)
#define ORVANE_REMOTE_DEBUGGING 1
// Set to a port number, the runtime accepts WebDriver (msedgedriver) on the loopback at that port.
constexpr char debugging_port_variable[] = "ORVANE_REMOTE_DEBUGGING_PORT";
constexpr wchar_t browser_arguments_variable[] = L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";

std::optional<unsigned> remote_debugging_port() {
  const char* value = std::getenv(debugging_port_variable);
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  unsigned port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535)
    return std::nullopt;
  return port;
}

// Hands the port to the runtime the way it takes extra browser arguments: from this process's
// environment when the environment is created.
void allow_remote_debugging(unsigned port) {
  std::wstring arguments;
  if (DWORD size = GetEnvironmentVariableW(browser_arguments_variable, nullptr, 0); size > 0) {
    arguments.resize(size);
    arguments.resize(GetEnvironmentVariableW(browser_arguments_variable, arguments.data(), size));
    arguments += L' ';
  }
  arguments += L"--remote-debugging-port=" + std::to_wstring(port);
  SetEnvironmentVariableW(browser_arguments_variable, arguments.c_str());
}
#else
// The runtime also takes its settings from WEBVIEW2_* variables of this process's environment
// (extra browser arguments, another browser or data folder, the release channel): any program of
// the user could start the client with a debugging port open that way. A release build clears
// them all before the runtime starts. Names are read without regard to case, as Windows does.
void clear_runtime_settings() {
  constexpr std::wstring_view prefix = L"WEBVIEW2_";
  std::vector<std::wstring> names;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      // The per-drive folders are kept under names that start with '='.
      const std::wstring_view text(entry);
      const auto equals = text.find(L'=', 1);
      if (equals == std::wstring_view::npos || equals < prefix.size() ||
          CompareStringOrdinal(entry, static_cast<int>(prefix.size()), prefix.data(),
                               static_cast<int>(prefix.size()), TRUE) != CSTR_EQUAL)
        continue;
      names.emplace_back(text.substr(0, equals));
    }
    FreeEnvironmentStringsW(block);
  }
  for (const std::wstring& name : names) SetEnvironmentVariableW(name.c_str(), nullptr);
}
#endif

// Runs steps in order and keeps the first failure's text.
struct Steps {
  std::string failure;
  bool operator()(HRESULT result, const char* step) {
    if (SUCCEEDED(result)) return true;
    if (failure.empty()) failure = web_view_error(step, result);
    return false;
  }
};

}  // namespace

struct MainWebView::Impl : std::enable_shared_from_this<Impl> {
  std::span<const Asset> assets;
  std::wstring document_script;
  Dispatcher& dispatcher;
  HWND window;
  Post post;
  OnFailure on_failure;
  bool dev_tools = false;
  bool closed = false;
  std::uint64_t document = 0;  // the page's document, counted by top-level navigations
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;

  Impl(const Context& context, Dispatcher& dispatcher, HWND window, Post post, OnFailure on_failure)
      : assets(context.assets),
        document_script(
            os::widen(std::string(context.bridge_script) + "\n" + std::string(relay_script()))),
        dispatcher(dispatcher),
        window(window),
        post(std::move(post)),
        on_failure(std::move(on_failure)) {
#ifndef NDEBUG
    dev_tools = true;
#endif
  }

  void fail(std::string error) {
    if (closed) return;
    close();
    on_failure(std::move(error));
  }

  void close() {
    closed = true;
    if (controller) controller->Close();
    view.reset();
    controller.reset();
    environment.reset();
  }

  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* created) {
    if (closed) return S_OK;
    if (FAILED(result) || created == nullptr) {
      fail(web_view_error("creating its environment", FAILED(result) ? result : E_POINTER));
      return S_OK;
    }
    environment = retain(created);
    auto weak = weak_from_this();
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [weak](HRESULT result, ICoreWebView2Controller* created) {
          auto self = weak.lock();
          return self ? self->on_controller(result, created) : S_OK;
        });
    if (HRESULT hr = environment->CreateCoreWebView2Controller(window, handler.get()); FAILED(hr))
      fail(web_view_error("CreateCoreWebView2Controller", hr));
    return S_OK;
  }

  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* created) {
    if (closed) return S_OK;
    if (FAILED(result) || created == nullptr) {
      fail(web_view_error("creating its controller", FAILED(result) ? result : E_POINTER));
      return S_OK;
    }
    controller = retain(created);
    if (auto ready = set_up(); !ready) fail(ready.error());
    return S_OK;
  }

  std::expected<void, std::string> set_up() {
    auto weak = weak_from_this();
    EventRegistrationToken token{};
    auto serve = make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
        [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
          auto self = weak.lock();
          return self ? self->serve(args) : S_OK;
        });
    auto frame_navigation = make_handler<ICoreWebView2NavigationStartingEventHandler>(
        [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          return allow_own_origin(args);
        });
    // Each top-level navigation (a reload with F5 or Ctrl+R among them) makes a new document, whose
    // bridge numbers its calls from a random start; answers to the document before are dropped here
    // all the same, so that none can meet a call of the new one whose number happens to match.
    auto navigation = make_handler<ICoreWebView2NavigationStartingEventHandler>(
        [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          HRESULT result = allow_own_origin(args);
          BOOL cancelled = FALSE;
          if (auto self = weak.lock();
              self && SUCCEEDED(args->get_Cancel(&cancelled)) && !cancelled)
            ++self->document;
          return result;
        });
    // No pop-up windows: handled, with no window given.
    auto new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
          return args->put_Handled(TRUE);
        });
    // The page asks for no permission; nothing is granted, and nobody is asked.
    auto permission = make_handler<ICoreWebView2PermissionRequestedEventHandler>(
        [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
          return args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
        });
    auto message = make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
        [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
          auto self = weak.lock();
          return self ? self->receive(args) : S_OK;
        });
    // A page whose renderer died starts again; without its browser process the web view is gone
    // for good, and so is the window.
    auto process_failed = make_handler<ICoreWebView2ProcessFailedEventHandler>(
        [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
          auto self = weak.lock();
          COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
          if (!self || self->closed || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
          if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
            self->fail("the Edge web view's browser process ended");
          } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
            self->view->Reload();
          }
          return S_OK;
        });
    auto script_added =
        make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            [weak](HRESULT result, LPCWSTR) {
              auto self = weak.lock();
              if (self) self->load_start_page(result);
              return S_OK;
            });
    Steps step;
    ComPtr<ICoreWebView2Settings> settings;
    const bool ready =
        step(controller->get_CoreWebView2(view.put()), "get_CoreWebView2") &&
        step(view->get_Settings(settings.put()), "get_Settings") &&
        // Everything else stays at the runtime's defaults (the context menu's Paste among them);
        // the developer tools only in debug builds.
        step(settings->put_IsWebMessageEnabled(TRUE), "put_IsWebMessageEnabled") &&
        step(settings->put_AreHostObjectsAllowed(FALSE), "put_AreHostObjectsAllowed") &&
        step(settings->put_AreDevToolsEnabled(dev_tools), "put_AreDevToolsEnabled") &&
        step(view->add_WebResourceRequested(serve.get(), &token), "add_WebResourceRequested") &&
        step(view->AddWebResourceRequestedFilter(origin_filter,
                                                 COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
             "AddWebResourceRequestedFilter") &&
        step(view->add_NavigationStarting(navigation.get(), &token), "add_NavigationStarting") &&
        step(view->add_FrameNavigationStarting(frame_navigation.get(), &token),
             "add_FrameNavigationStarting") &&
        step(view->add_NewWindowRequested(new_window.get(), &token), "add_NewWindowRequested") &&
        step(view->add_PermissionRequested(permission.get(), &token), "add_PermissionRequested") &&
        step(view->add_WebMessageReceived(message.get(), &token), "add_WebMessageReceived") &&
        step(view->add_ProcessFailed(process_failed.get(), &token), "add_ProcessFailed") &&
        step(controller->put_IsVisible(TRUE), "put_IsVisible") &&
        // The page loads once the bridge is in place for its first document.
        step(view->AddScriptToExecuteOnDocumentCreated(document_script.c_str(), script_added.get()),
             "AddScriptToExecuteOnDocumentCreated");
    if (!ready) return std::unexpected(step.failure);
    fit_to_window();
    controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    return {};
  }

  void load_start_page(HRESULT script_added) {
    if (closed) return;
    if (FAILED(script_added)) {
      fail(web_view_error("AddScriptToExecuteOnDocumentCreated", script_added));
    } else if (HRESULT hr = view->Navigate(start_page); FAILED(hr)) {
      fail(web_view_error("Navigate", hr));
    }
  }

  // Answers a request to the app's own origin from the embedded files.
  HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    CoTaskString uri;
    if (HRESULT hr = args->get_Request(request.put()); FAILED(hr)) return hr;
    if (HRESULT hr = request->get_Uri(uri.put()); FAILED(hr)) return hr;
    auto path = own_path(uri.view());
    const Asset* asset = path ? find_asset(assets, *path) : nullptr;
    if (asset == nullptr) return respond(args, 404, L"Not Found", "text/plain", "not found");
    auto body = decompress(*asset);
    if (!body) return respond(args, 500, L"Internal Server Error", "text/plain", "corrupt asset");
    return respond(args, 200, L"OK", asset->mime, *body);
  }

  HRESULT respond(ICoreWebView2WebResourceRequestedEventArgs* args, int status, LPCWSTR reason,
                  std::string_view mime, const std::string& body) {
    auto content = ComPtr<IStream>::adopt(SHCreateMemStream(
        reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
    if (!content) return E_OUTOFMEMORY;
    const std::wstring headers = L"Content-Type: " + os::widen(mime);
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (HRESULT hr = environment->CreateWebResourceResponse(content.get(), status, reason,
                                                            headers.c_str(), response.put());
        FAILED(hr))
      return hr;
    return args->put_Response(response.get());
  }

  // A call from the page: accepted only from the app's own origin, as the bridge's JSON text.
  HRESULT receive(ICoreWebView2WebMessageReceivedEventArgs* args) {
    CoTaskString source;
    CoTaskString text;
    if (FAILED(args->get_Source(source.put())) || !own_origin(source.view())) return S_OK;
    if (FAILED(args->TryGetWebMessageAsString(text.put()))) return S_OK;
    auto send = [weak = weak_from_this(), post = post, from = document](std::string answer) {
      post([weak, from, answer = std::move(answer)] {
        if (auto self = weak.lock(); self && self->document == from) self->send(answer);
      });
    };
    dispatcher.dispatch(os::narrow(text.view()), std::move(send));
    return S_OK;
  }

  // Answers and events travel as strings: the page receives data, never script text.
  void send(const std::string& message) {
    if (closed || !view) return;
    view->PostWebMessageAsString(os::widen(message).c_str());  // fails only once the page is gone
  }

  void fit_to_window() {
    RECT bounds{};
    if (controller && GetClientRect(window, &bounds)) controller->put_Bounds(bounds);
  }
};

MainWebView::MainWebView(const Context& context, Dispatcher& dispatcher, HWND window, Post post,
                         OnFailure on_failure)
    : impl_(std::make_shared<Impl>(context, dispatcher, window, std::move(post),
                                   std::move(on_failure))) {}

MainWebView::~MainWebView() {
  impl_->close();
}

std::expected<void, std::string> MainWebView::start(const Loader& loader,
                                                    const std::filesystem::path& user_data) {
#ifdef ORVANE_REMOTE_DEBUGGING
  if (auto port = remote_debugging_port()) {
    allow_remote_debugging(*port);
    impl_->dev_tools = true;
  }
#else
  clear_runtime_settings();
#endif
  std::error_code ec;
  std::filesystem::create_directories(user_data, ec);
  if (ec) {
    return std::unexpected("cannot create the web view's data folder " +
                           os::narrow(user_data.wstring()) + ": " + ec.message());
  }
  std::weak_ptr<Impl> weak = impl_;
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [weak](HRESULT result, ICoreWebView2Environment* created) {
        auto self = weak.lock();
        return self ? self->on_environment(result, created) : S_OK;
      });
  if (HRESULT hr = loader.create_environment(user_data.c_str(), handler.get()); FAILED(hr)) {
    impl_->closed = true;
    return std::unexpected(web_view_error("CreateCoreWebView2EnvironmentWithOptions", hr));
  }
  return {};
}

void MainWebView::fit_to_window() {
  impl_->fit_to_window();
}

void MainWebView::set_visible(bool visible) {
  if (impl_->controller) impl_->controller->put_IsVisible(visible ? TRUE : FALSE);
}

void MainWebView::window_moved() {
  if (impl_->controller) impl_->controller->NotifyParentWindowPositionChanged();
}

void MainWebView::take_focus() {
  if (impl_->controller) impl_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void MainWebView::emit(const std::string& event, const std::string& payload_json) {
  impl_->send(event_message(event, payload_json));
}

void MainWebView::close() {
  impl_->close();
}

}  // namespace orvane::shell::win32
