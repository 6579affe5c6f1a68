// Our own declarations of the Edge web view's COM interfaces (WebView2 1.0), the ones the window
// calls or implements, in vtable order, with their IIDs and the loader's entry point.
//
// Each interface is declared from one list of its methods in slot order. The same list is counted
// for the static_assert on the interface's total number of vtable slots, so a method left out or
// added shifts no later slot unnoticed. Unused methods are declared too: only their position
// matters. Interfaces only passed through unused slots stay incomplete.
#pragma once

// Before windows.h, which would bring in the older winsock.h that Asio refuses to follow.
#include <winsock2.h>

#include <windows.h>

#include <eventtoken.h>
#include <objidl.h>
#include <unknwn.h>

#include <cstdint>

namespace orvane::shell::win32 {

// The IID of a declared interface.
template <class Interface>
inline constexpr IID iid_of = {};

#define ORVANE_COM_PURE(name, params) virtual HRESULT STDMETHODCALLTYPE name params = 0;
#define ORVANE_COM_COUNT(name, params) +1
// Declares iface with the methods of slots after IUnknown's three, and checks their number.
#define ORVANE_COM_INTERFACE(iface, total_slots, slots) \
  struct iface : IUnknown {                             \
    slots(ORVANE_COM_PURE)                              \
  };                                                    \
  static_assert(3 slots(ORVANE_COM_COUNT) == (total_slots), #iface " has the wrong slot count");
#define ORVANE_COM_IID(iface, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  template <>                                                            \
  inline constexpr IID iid_of<iface> = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};

enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT : std::int32_t {
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0,
};
enum COREWEBVIEW2_MOVE_FOCUS_REASON : std::int32_t {
  COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
};
enum COREWEBVIEW2_PERMISSION_STATE : std::int32_t {
  COREWEBVIEW2_PERMISSION_STATE_DEFAULT = 0,
  COREWEBVIEW2_PERMISSION_STATE_ALLOW = 1,
  COREWEBVIEW2_PERMISSION_STATE_DENY = 2,
};
enum COREWEBVIEW2_PERMISSION_KIND : std::int32_t {};
// Newer runtimes add kinds; they are treated as neither of these.
enum COREWEBVIEW2_PROCESS_FAILED_KIND : std::int32_t {
  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
};
enum COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT : std::int32_t {};

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2Deferral;
// Never called: reached only through slots the window does not use.
struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2HttpRequestHeaders;
struct ICoreWebView2HttpResponseHeaders;
struct ICoreWebView2HttpHeadersCollectionIterator;
struct ICoreWebView2WindowFeatures;
struct ICoreWebView2DevToolsProtocolEventReceiver;
struct ICoreWebView2NewBrowserVersionAvailableEventHandler;
struct ICoreWebView2ZoomFactorChangedEventHandler;
struct ICoreWebView2MoveFocusRequestedEventHandler;
struct ICoreWebView2FocusChangedEventHandler;
struct ICoreWebView2AcceleratorKeyPressedEventHandler;
struct ICoreWebView2ContentLoadingEventHandler;
struct ICoreWebView2SourceChangedEventHandler;
struct ICoreWebView2HistoryChangedEventHandler;
struct ICoreWebView2NavigationCompletedEventHandler;
struct ICoreWebView2ScriptDialogOpeningEventHandler;
struct ICoreWebView2ExecuteScriptCompletedHandler;
struct ICoreWebView2CapturePreviewCompletedHandler;
struct ICoreWebView2CallDevToolsProtocolMethodCompletedHandler;
struct ICoreWebView2DocumentTitleChangedEventHandler;
struct ICoreWebView2ContainsFullScreenElementChangedEventHandler;
struct ICoreWebView2WindowCloseRequestedEventHandler;
// Implemented by the window (handlers.hpp's adapter).
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2NewWindowRequestedEventHandler;
struct ICoreWebView2WebResourceRequestedEventHandler;
struct ICoreWebView2PermissionRequestedEventHandler;
struct ICoreWebView2ProcessFailedEventHandler;

// clang-format off
#define ORVANE_ENVIRONMENT_SLOTS(M)                                                               \
  M(CreateCoreWebView2Controller, (HWND parentWindow,                                             \
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler))                        \
  M(CreateWebResourceResponse, (IStream* content, int statusCode, LPCWSTR reasonPhrase,           \
      LPCWSTR headers, ICoreWebView2WebResourceResponse** response))                              \
  M(get_BrowserVersionString, (LPWSTR* versionInfo))                                              \
  M(add_NewBrowserVersionAvailable, (ICoreWebView2NewBrowserVersionAvailableEventHandler* handler, \
      EventRegistrationToken* token))                                                             \
  M(remove_NewBrowserVersionAvailable, (EventRegistrationToken token))
ORVANE_COM_INTERFACE(ICoreWebView2Environment, 8, ORVANE_ENVIRONMENT_SLOTS)
ORVANE_COM_IID(ICoreWebView2Environment,
               0xb96d755e, 0x0319, 0x4e92, 0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc)

#define ORVANE_CONTROLLER_SLOTS(M)                                                                \
  M(get_IsVisible, (BOOL* isVisible))                                                             \
  M(put_IsVisible, (BOOL isVisible))                                                              \
  M(get_Bounds, (RECT* bounds))                                                                   \
  M(put_Bounds, (RECT bounds))                                                                    \
  M(get_ZoomFactor, (double* zoomFactor))                                                         \
  M(put_ZoomFactor, (double zoomFactor))                                                          \
  M(add_ZoomFactorChanged, (ICoreWebView2ZoomFactorChangedEventHandler* handler,                  \
      EventRegistrationToken* token))                                                             \
  M(remove_ZoomFactorChanged, (EventRegistrationToken token))                                     \
  M(SetBoundsAndZoomFactor, (RECT bounds, double zoomFactor))                                     \
  M(MoveFocus, (COREWEBVIEW2_MOVE_FOCUS_REASON reason))                                           \
  M(add_MoveFocusRequested, (ICoreWebView2MoveFocusRequestedEventHandler* handler,                \
      EventRegistrationToken* token))                                                             \
  M(remove_MoveFocusRequested, (EventRegistrationToken token))                                    \
  M(add_GotFocus, (ICoreWebView2FocusChangedEventHandler* handler,                                \
      EventRegistrationToken* token))                                                             \
  M(remove_GotFocus, (EventRegistrationToken token))                                              \
  M(add_LostFocus, (ICoreWebView2FocusChangedEventHandler* handler,                               \
      EventRegistrationToken* token))                                                             \
  M(remove_LostFocus, (EventRegistrationToken token))                                             \
  M(add_AcceleratorKeyPressed, (ICoreWebView2AcceleratorKeyPressedEventHandler* handler,          \
      EventRegistrationToken* token))                                                             \
  M(remove_AcceleratorKeyPressed, (EventRegistrationToken token))                                 \
  M(get_ParentWindow, (HWND* parentWindow))                                                       \
  M(put_ParentWindow, (HWND parentWindow))                                                        \
  M(NotifyParentWindowPositionChanged, ())                                                        \
  M(Close, ())                                                                                    \
  M(get_CoreWebView2, (ICoreWebView2** coreWebView2))
ORVANE_COM_INTERFACE(ICoreWebView2Controller, 26, ORVANE_CONTROLLER_SLOTS)
ORVANE_COM_IID(ICoreWebView2Controller,
               0x4d00c0d1, 0x9434, 0x4eb6, 0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f)

#define ORVANE_WEBVIEW_SLOTS(M)                                                                   \
  M(get_Settings, (ICoreWebView2Settings** settings))                                             \
  M(get_Source, (LPWSTR* uri))                                                                    \
  M(Navigate, (LPCWSTR uri))                                                                      \
  M(NavigateToString, (LPCWSTR htmlContent))                                                      \
  M(add_NavigationStarting, (ICoreWebView2NavigationStartingEventHandler* handler,                \
      EventRegistrationToken* token))                                                             \
  M(remove_NavigationStarting, (EventRegistrationToken token))                                    \
  M(add_ContentLoading, (ICoreWebView2ContentLoadingEventHandler* handler,                        \
      EventRegistrationToken* token))                                                             \
  M(remove_ContentLoading, (EventRegistrationToken token))                                        \
  M(add_SourceChanged, (ICoreWebView2SourceChangedEventHandler* handler,                          \
      EventRegistrationToken* token))                                                             \
  M(remove_SourceChanged, (EventRegistrationToken token))                                         \
  M(add_HistoryChanged, (ICoreWebView2HistoryChangedEventHandler* handler,                        \
      EventRegistrationToken* token))                                                             \
  M(remove_HistoryChanged, (EventRegistrationToken token))                                        \
  M(add_NavigationCompleted, (ICoreWebView2NavigationCompletedEventHandler* handler,              \
      EventRegistrationToken* token))                                                             \
  M(remove_NavigationCompleted, (EventRegistrationToken token))                                   \
  M(add_FrameNavigationStarting, (ICoreWebView2NavigationStartingEventHandler* handler,           \
      EventRegistrationToken* token))                                                             \
  M(remove_FrameNavigationStarting, (EventRegistrationToken token))                               \
  M(add_FrameNavigationCompleted, (ICoreWebView2NavigationCompletedEventHandler* handler,         \
      EventRegistrationToken* token))                                                             \
  M(remove_FrameNavigationCompleted, (EventRegistrationToken token))                              \
  M(add_ScriptDialogOpening, (ICoreWebView2ScriptDialogOpeningEventHandler* handler,              \
      EventRegistrationToken* token))                                                             \
  M(remove_ScriptDialogOpening, (EventRegistrationToken token))                                   \
  M(add_PermissionRequested, (ICoreWebView2PermissionRequestedEventHandler* handler,              \
      EventRegistrationToken* token))                                                             \
  M(remove_PermissionRequested, (EventRegistrationToken token))                                   \
  M(add_ProcessFailed, (ICoreWebView2ProcessFailedEventHandler* handler,                          \
      EventRegistrationToken* token))                                                             \
  M(remove_ProcessFailed, (EventRegistrationToken token))                                         \
  M(AddScriptToExecuteOnDocumentCreated, (LPCWSTR javaScript,                                     \
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler))                 \
  M(RemoveScriptToExecuteOnDocumentCreated, (LPCWSTR id))                                         \
  M(ExecuteScript, (LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler* handler))     \
  M(CapturePreview, (COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT imageFormat, IStream* imageStream, \
      ICoreWebView2CapturePreviewCompletedHandler* handler))                                      \
  M(Reload, ())                                                                                   \
  M(PostWebMessageAsJson, (LPCWSTR webMessageAsJson))                                             \
  M(PostWebMessageAsString, (LPCWSTR webMessageAsString))                                         \
  M(add_WebMessageReceived, (ICoreWebView2WebMessageReceivedEventHandler* handler,                \
      EventRegistrationToken* token))                                                             \
  M(remove_WebMessageReceived, (EventRegistrationToken token))                                    \
  M(CallDevToolsProtocolMethod, (LPCWSTR methodName, LPCWSTR parametersAsJson,                    \
      ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler))                          \
  M(get_BrowserProcessId, (UINT32* value))                                                        \
  M(get_CanGoBack, (BOOL* canGoBack))                                                             \
  M(get_CanGoForward, (BOOL* canGoForward))                                                       \
  M(GoBack, ())                                                                                   \
  M(GoForward, ())                                                                                \
  M(GetDevToolsProtocolEventReceiver, (LPCWSTR eventName,                                         \
      ICoreWebView2DevToolsProtocolEventReceiver** receiver))                                     \
  M(Stop, ())                                                                                     \
  M(add_NewWindowRequested, (ICoreWebView2NewWindowRequestedEventHandler* handler,                \
      EventRegistrationToken* token))                                                             \
  M(remove_NewWindowRequested, (EventRegistrationToken token))                                    \
  M(add_DocumentTitleChanged, (ICoreWebView2DocumentTitleChangedEventHandler* handler,            \
      EventRegistrationToken* token))                                                             \
  M(remove_DocumentTitleChanged, (EventRegistrationToken token))                                  \
  M(get_DocumentTitle, (LPWSTR* title))                                                           \
  M(AddHostObjectToScript, (LPCWSTR name, VARIANT* object))                                       \
  M(RemoveHostObjectFromScript, (LPCWSTR name))                                                   \
  M(OpenDevToolsWindow, ())                                                                       \
  M(add_ContainsFullScreenElementChanged,                                                         \
      (ICoreWebView2ContainsFullScreenElementChangedEventHandler* handler,                        \
      EventRegistrationToken* token))                                                             \
  M(remove_ContainsFullScreenElementChanged, (EventRegistrationToken token))                      \
  M(get_ContainsFullScreenElement, (BOOL* containsFullScreenElement))                             \
  M(add_WebResourceRequested, (ICoreWebView2WebResourceRequestedEventHandler* handler,            \
      EventRegistrationToken* token))                                                             \
  M(remove_WebResourceRequested, (EventRegistrationToken token))                                  \
  M(AddWebResourceRequestedFilter, (LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context))      \
  M(RemoveWebResourceRequestedFilter, (LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context))   \
  M(add_WindowCloseRequested, (ICoreWebView2WindowCloseRequestedEventHandler* handler,            \
      EventRegistrationToken* token))                                                             \
  M(remove_WindowCloseRequested, (EventRegistrationToken token))
ORVANE_COM_INTERFACE(ICoreWebView2, 61, ORVANE_WEBVIEW_SLOTS)
ORVANE_COM_IID(ICoreWebView2,
               0x76eceacb, 0x0462, 0x4d94, 0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e)

#define ORVANE_SETTINGS_SLOTS(M)                                                                  \
  M(get_IsScriptEnabled, (BOOL* enabled))                                                         \
  M(put_IsScriptEnabled, (BOOL enabled))                                                          \
  M(get_IsWebMessageEnabled, (BOOL* enabled))                                                     \
  M(put_IsWebMessageEnabled, (BOOL enabled))                                                      \
  M(get_AreDefaultScriptDialogsEnabled, (BOOL* enabled))                                          \
  M(put_AreDefaultScriptDialogsEnabled, (BOOL enabled))                                           \
  M(get_IsStatusBarEnabled, (BOOL* enabled))                                                      \
  M(put_IsStatusBarEnabled, (BOOL enabled))                                                       \
  M(get_AreDevToolsEnabled, (BOOL* enabled))                                                      \
  M(put_AreDevToolsEnabled, (BOOL enabled))                                                       \
  M(get_AreDefaultContextMenusEnabled, (BOOL* enabled))                                           \
  M(put_AreDefaultContextMenusEnabled, (BOOL enabled))                                            \
  M(get_AreHostObjectsAllowed, (BOOL* allowed))                                                   \
  M(put_AreHostObjectsAllowed, (BOOL allowed))                                                    \
  M(get_IsZoomControlEnabled, (BOOL* enabled))                                                    \
  M(put_IsZoomControlEnabled, (BOOL enabled))                                                     \
  M(get_IsBuiltInErrorPageEnabled, (BOOL* enabled))                                               \
  M(put_IsBuiltInErrorPageEnabled, (BOOL enabled))
ORVANE_COM_INTERFACE(ICoreWebView2Settings, 21, ORVANE_SETTINGS_SLOTS)
ORVANE_COM_IID(ICoreWebView2Settings,
               0xe562e4f0, 0xd7fa, 0x43ac, 0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00)

#define ORVANE_WEB_MESSAGE_ARGS_SLOTS(M)                                                          \
  M(get_Source, (LPWSTR* source))                                                                 \
  M(get_WebMessageAsJson, (LPWSTR* webMessageAsJson))                                             \
  M(TryGetWebMessageAsString, (LPWSTR* webMessageAsString))
ORVANE_COM_INTERFACE(ICoreWebView2WebMessageReceivedEventArgs, 6, ORVANE_WEB_MESSAGE_ARGS_SLOTS)
ORVANE_COM_IID(ICoreWebView2WebMessageReceivedEventArgs,
               0x0f99a40c, 0xe962, 0x4207, 0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49)

#define ORVANE_NAVIGATION_ARGS_SLOTS(M)                                                           \
  M(get_Uri, (LPWSTR* uri))                                                                       \
  M(get_IsUserInitiated, (BOOL* isUserInitiated))                                                 \
  M(get_IsRedirected, (BOOL* isRedirected))                                                       \
  M(get_RequestHeaders, (ICoreWebView2HttpRequestHeaders** requestHeaders))                       \
  M(get_Cancel, (BOOL* cancel))                                                                   \
  M(put_Cancel, (BOOL cancel))                                                                    \
  M(get_NavigationId, (UINT64* navigationId))
ORVANE_COM_INTERFACE(ICoreWebView2NavigationStartingEventArgs, 10, ORVANE_NAVIGATION_ARGS_SLOTS)
ORVANE_COM_IID(ICoreWebView2NavigationStartingEventArgs,
               0x5b495469, 0xe119, 0x438a, 0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49)

#define ORVANE_NEW_WINDOW_ARGS_SLOTS(M)                                                           \
  M(get_Uri, (LPWSTR* uri))                                                                       \
  M(put_NewWindow, (ICoreWebView2* newWindow))                                                    \
  M(get_NewWindow, (ICoreWebView2** newWindow))                                                   \
  M(put_Handled, (BOOL handled))                                                                  \
  M(get_Handled, (BOOL* handled))                                                                 \
  M(get_IsUserInitiated, (BOOL* isUserInitiated))                                                 \
  M(GetDeferral, (ICoreWebView2Deferral** deferral))                                              \
  M(get_WindowFeatures, (ICoreWebView2WindowFeatures** value))
ORVANE_COM_INTERFACE(ICoreWebView2NewWindowRequestedEventArgs, 11, ORVANE_NEW_WINDOW_ARGS_SLOTS)
ORVANE_COM_IID(ICoreWebView2NewWindowRequestedEventArgs,
               0x34acb11c, 0xfc37, 0x4418, 0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9)

#define ORVANE_RESOURCE_ARGS_SLOTS(M)                                                             \
  M(get_Request, (ICoreWebView2WebResourceRequest** request))                                     \
  M(get_Response, (ICoreWebView2WebResourceResponse** response))                                  \
  M(put_Response, (ICoreWebView2WebResourceResponse* response))                                   \
  M(GetDeferral, (ICoreWebView2Deferral** deferral))                                              \
  M(get_ResourceContext, (COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context))
ORVANE_COM_INTERFACE(ICoreWebView2WebResourceRequestedEventArgs, 8, ORVANE_RESOURCE_ARGS_SLOTS)
ORVANE_COM_IID(ICoreWebView2WebResourceRequestedEventArgs,
               0x453e667f, 0x12c7, 0x49d4, 0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a)

#define ORVANE_RESOURCE_REQUEST_SLOTS(M)                                                          \
  M(get_Uri, (LPWSTR* uri))                                                                       \
  M(put_Uri, (LPCWSTR uri))                                                                       \
  M(get_Method, (LPWSTR* method))                                                                 \
  M(put_Method, (LPCWSTR method))                                                                 \
  M(get_Content, (IStream** content))                                                             \
  M(put_Content, (IStream* content))                                                              \
  M(get_Headers, (ICoreWebView2HttpRequestHeaders** headers))
ORVANE_COM_INTERFACE(ICoreWebView2WebResourceRequest, 10, ORVANE_RESOURCE_REQUEST_SLOTS)
ORVANE_COM_IID(ICoreWebView2WebResourceRequest,
               0x97055cd4, 0x512c, 0x4264, 0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5)

#define ORVANE_RESOURCE_RESPONSE_SLOTS(M)                                                         \
  M(get_Content, (IStream** content))                                                             \
  M(put_Content, (IStream* content))                                                              \
  M(get_Headers, (ICoreWebView2HttpResponseHeaders** headers))                                    \
  M(get_StatusCode, (int* statusCode))                                                            \
  M(put_StatusCode, (int statusCode))                                                             \
  M(get_ReasonPhrase, (LPWSTR* reasonPhrase))                                                     \
  M(put_ReasonPhrase, (LPCWSTR reasonPhrase))
ORVANE_COM_INTERFACE(ICoreWebView2WebResourceResponse, 10, ORVANE_RESOURCE_RESPONSE_SLOTS)
ORVANE_COM_IID(ICoreWebView2WebResourceResponse,
               0xaafcc94f, 0xfa27, 0x48fd, 0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9)

#define ORVANE_PERMISSION_ARGS_SLOTS(M)                                                           \
  M(get_Uri, (LPWSTR* uri))                                                                       \
  M(get_PermissionKind, (COREWEBVIEW2_PERMISSION_KIND* permissionKind))                           \
  M(get_IsUserInitiated, (BOOL* isUserInitiated))                                                 \
  M(get_State, (COREWEBVIEW2_PERMISSION_STATE* state))                                            \
  M(put_State, (COREWEBVIEW2_PERMISSION_STATE state))                                             \
  M(GetDeferral, (ICoreWebView2Deferral** deferral))
ORVANE_COM_INTERFACE(ICoreWebView2PermissionRequestedEventArgs, 9, ORVANE_PERMISSION_ARGS_SLOTS)
ORVANE_COM_IID(ICoreWebView2PermissionRequestedEventArgs,
               0x973ae2ef, 0xff18, 0x4894, 0x8f, 0xb2, 0x3c, 0x75, 0x8f, 0x04, 0x68, 0x10)

#define ORVANE_PROCESS_FAILED_ARGS_SLOTS(M)                                                       \
  M(get_ProcessFailedKind, (COREWEBVIEW2_PROCESS_FAILED_KIND* processFailedKind))
ORVANE_COM_INTERFACE(ICoreWebView2ProcessFailedEventArgs, 4, ORVANE_PROCESS_FAILED_ARGS_SLOTS)
ORVANE_COM_IID(ICoreWebView2ProcessFailedEventArgs,
               0x8155a9a4, 0x1474, 0x4a86, 0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca)

#define ORVANE_DEFERRAL_SLOTS(M) M(Complete, ())
ORVANE_COM_INTERFACE(ICoreWebView2Deferral, 4, ORVANE_DEFERRAL_SLOTS)
ORVANE_COM_IID(ICoreWebView2Deferral,
               0xc10e7f7b, 0xb585, 0x46f0, 0xa6, 0x23, 0x8b, 0xef, 0xbf, 0x3e, 0x4e, 0xe0)

// The handlers: IUnknown and one Invoke.
#define ORVANE_ENVIRONMENT_COMPLETED_SLOTS(M)                                                     \
  M(Invoke, (HRESULT errorCode, ICoreWebView2Environment* createdEnvironment))
ORVANE_COM_INTERFACE(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                     4, ORVANE_ENVIRONMENT_COMPLETED_SLOTS)
ORVANE_COM_IID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
               0x4e8a3389, 0xc9d8, 0x4bd2, 0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d)

#define ORVANE_CONTROLLER_COMPLETED_SLOTS(M)                                                      \
  M(Invoke, (HRESULT errorCode, ICoreWebView2Controller* createdController))
ORVANE_COM_INTERFACE(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                     4, ORVANE_CONTROLLER_COMPLETED_SLOTS)
ORVANE_COM_IID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
               0x6c4819f3, 0xc9b7, 0x4260, 0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c)

#define ORVANE_SCRIPT_ADDED_SLOTS(M) M(Invoke, (HRESULT errorCode, LPCWSTR id))
ORVANE_COM_INTERFACE(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                     4, ORVANE_SCRIPT_ADDED_SLOTS)
ORVANE_COM_IID(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
               0xb99369f3, 0x9b11, 0x47b5, 0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17)

#define ORVANE_WEB_MESSAGE_HANDLER_SLOTS(M)                                                       \
  M(Invoke, (ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args))
ORVANE_COM_INTERFACE(ICoreWebView2WebMessageReceivedEventHandler,
                     4, ORVANE_WEB_MESSAGE_HANDLER_SLOTS)
ORVANE_COM_IID(ICoreWebView2WebMessageReceivedEventHandler,
               0x57213f19, 0x00e6, 0x49fa, 0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2)

#define ORVANE_NAVIGATION_HANDLER_SLOTS(M)                                                        \
  M(Invoke, (ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args))
ORVANE_COM_INTERFACE(ICoreWebView2NavigationStartingEventHandler,
                     4, ORVANE_NAVIGATION_HANDLER_SLOTS)
ORVANE_COM_IID(ICoreWebView2NavigationStartingEventHandler,
               0x9adbe429, 0xf36d, 0x432b, 0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3)

#define ORVANE_NEW_WINDOW_HANDLER_SLOTS(M)                                                        \
  M(Invoke, (ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args))
ORVANE_COM_INTERFACE(ICoreWebView2NewWindowRequestedEventHandler,
                     4, ORVANE_NEW_WINDOW_HANDLER_SLOTS)
ORVANE_COM_IID(ICoreWebView2NewWindowRequestedEventHandler,
               0xd4c185fe, 0xc81c, 0x4989, 0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51)

#define ORVANE_RESOURCE_HANDLER_SLOTS(M)                                                          \
  M(Invoke, (ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args))
ORVANE_COM_INTERFACE(ICoreWebView2WebResourceRequestedEventHandler,
                     4, ORVANE_RESOURCE_HANDLER_SLOTS)
ORVANE_COM_IID(ICoreWebView2WebResourceRequestedEventHandler,
               0xab00b74c, 0x15f1, 0x4646, 0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71)

#define ORVANE_PERMISSION_HANDLER_SLOTS(M)                                                        \
  M(Invoke, (ICoreWebView2* sender, ICoreWebView2PermissionRequestedEventArgs* args))
ORVANE_COM_INTERFACE(ICoreWebView2PermissionRequestedEventHandler,
                     4, ORVANE_PERMISSION_HANDLER_SLOTS)
ORVANE_COM_IID(ICoreWebView2PermissionRequestedEventHandler,
               0x15e1c6a3, 0xc72a, 0x4df3, 0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd)

#define ORVANE_PROCESS_FAILED_HANDLER_SLOTS(M)                                                    \
  M(Invoke, (ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args))
ORVANE_COM_INTERFACE(ICoreWebView2ProcessFailedEventHandler, 4, ORVANE_PROCESS_FAILED_HANDLER_SLOTS)
ORVANE_COM_IID(ICoreWebView2ProcessFailedEventHandler,
               0x79e0aea4, 0x990b, 0x42d9, 0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1)
// clang-format on

#undef ORVANE_COM_IID
#undef ORVANE_COM_INTERFACE
#undef ORVANE_COM_COUNT
#undef ORVANE_COM_PURE

// The loader's export (WebView2Loader.dll), found with GetProcAddress under this name.
inline constexpr char create_environment_export[] = "CreateCoreWebView2EnvironmentWithOptions";
using CreateEnvironmentWithOptions = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);

}  // namespace orvane::shell::win32
