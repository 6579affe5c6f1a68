// The Edge web view's interfaces, from Microsoft's SDK header (the Microsoft.Web.WebView2 package),
// and what the SDK leaves to C++ compilers other than Microsoft's: the IID of an interface by its
// type, for our handler adapters.
#pragma once

// Before windows.h, which would bring in the older winsock.h that Asio refuses to follow.
#include <winsock2.h>

#include <windows.h>

#include <WebView2.h>

namespace orvane::shell::win32 {

// The IID of an interface we implement or ask for; others are a compile error.
template <class Interface>
struct InterfaceId;
template <class Interface>
inline constexpr const IID& iid_of = InterfaceId<Interface>::value;

#define ORVANE_INTERFACE_ID(name)                   \
  template <>                                       \
  struct InterfaceId<name> {                        \
    static constexpr const IID& value = IID_##name; \
  };
ORVANE_INTERFACE_ID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)
ORVANE_INTERFACE_ID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)
ORVANE_INTERFACE_ID(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler)
ORVANE_INTERFACE_ID(ICoreWebView2WebMessageReceivedEventHandler)
ORVANE_INTERFACE_ID(ICoreWebView2NavigationStartingEventHandler)
ORVANE_INTERFACE_ID(ICoreWebView2NewWindowRequestedEventHandler)
ORVANE_INTERFACE_ID(ICoreWebView2WebResourceRequestedEventHandler)
ORVANE_INTERFACE_ID(ICoreWebView2PermissionRequestedEventHandler)
ORVANE_INTERFACE_ID(ICoreWebView2ProcessFailedEventHandler)
#undef ORVANE_INTERFACE_ID

// The loader's export (WebView2Loader.dll), found with GetProcAddress under this name.
inline constexpr char create_environment_export[] = "CreateCoreWebView2EnvironmentWithOptions";
using CreateEnvironmentWithOptions = decltype(&::CreateCoreWebView2EnvironmentWithOptions);

}  // namespace orvane::shell::win32
