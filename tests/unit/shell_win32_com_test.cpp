// Our declarations of the Edge web view's interfaces and our COM helpers: each handler adapter,
// called through its declared interface, runs its callback with the arguments given; a handler
// answers QueryInterface for its own interface only and ends with its last reference; every IID
// is the one the interface is documented with.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <tuple>

#include "shell/win32/com.hpp"

namespace {

using namespace orvane::shell::win32;

// A distinct address standing for an object of type T; never dereferenced.
template <class T>
T* stand_in(int which) {
  static unsigned char objects[16];
  return reinterpret_cast<T*>(&objects[which]);
}

// Calls Invoke through a pointer to Interface and checks that the callback saw exactly args and
// that its result came back.
template <class Interface, class... Args>
void expect_forwarded(Args... args) {
  SCOPED_TRACE(typeid(Interface).name());
  std::optional<std::tuple<Args...>> seen;
  ComPtr<Interface> handler = make_handler<Interface>([&](auto... got) {
    seen.emplace(got...);
    return S_FALSE;
  });
  Interface* through = handler.get();
  EXPECT_EQ(through->Invoke(args...), S_FALSE);
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, std::make_tuple(args...));
}

TEST(Win32Com, each_handler_runs_its_callback_with_the_arguments_of_invoke) {
  auto* view = stand_in<ICoreWebView2>(0);
  expect_forwarded<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), stand_in<ICoreWebView2Environment>(1));
  expect_forwarded<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      S_OK, stand_in<ICoreWebView2Controller>(2));
  expect_forwarded<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      E_ABORT, static_cast<LPCWSTR>(L"script-id"));
  expect_forwarded<ICoreWebView2WebMessageReceivedEventHandler>(
      view, stand_in<ICoreWebView2WebMessageReceivedEventArgs>(3));
  expect_forwarded<ICoreWebView2NavigationStartingEventHandler>(
      view, stand_in<ICoreWebView2NavigationStartingEventArgs>(4));
  expect_forwarded<ICoreWebView2NewWindowRequestedEventHandler>(
      view, stand_in<ICoreWebView2NewWindowRequestedEventArgs>(5));
  expect_forwarded<ICoreWebView2WebResourceRequestedEventHandler>(
      view, stand_in<ICoreWebView2WebResourceRequestedEventArgs>(6));
  expect_forwarded<ICoreWebView2PermissionRequestedEventHandler>(
      view, stand_in<ICoreWebView2PermissionRequestedEventArgs>(7));
  expect_forwarded<ICoreWebView2ProcessFailedEventHandler>(
      view, stand_in<ICoreWebView2ProcessFailedEventArgs>(8));
}

TEST(Win32Com, a_handler_is_its_interface_only_and_ends_with_its_last_reference) {
  auto captured = std::make_shared<int>();
  std::weak_ptr<int> watch = captured;
  auto handler = make_handler<ICoreWebView2NavigationStartingEventHandler>(
      [captured = std::move(captured)](ICoreWebView2*,
                                       ICoreWebView2NavigationStartingEventArgs*) -> HRESULT {
        throw std::runtime_error("from the callback");
      });
  // An exception stays on our side of the call.
  EXPECT_EQ(handler->Invoke(nullptr, nullptr), E_UNEXPECTED);

  for (const IID& iid : {IID_IUnknown, iid_of<ICoreWebView2NavigationStartingEventHandler>}) {
    void* object = nullptr;
    ASSERT_EQ(handler->QueryInterface(iid, &object), S_OK);
    EXPECT_EQ(object, static_cast<IUnknown*>(handler.get()));
    static_cast<IUnknown*>(object)->Release();
  }
  void* object = &watch;
  EXPECT_EQ(handler->QueryInterface(iid_of<ICoreWebView2NewWindowRequestedEventHandler>, &object),
            E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);

  ComPtr<ICoreWebView2NavigationStartingEventHandler> kept = handler;
  handler.reset();
  EXPECT_FALSE(watch.expired());
  kept.reset();
  EXPECT_TRUE(watch.expired());
}

template <class Interface>
void expect_iid(const wchar_t* documented) {
  IID parsed{};
  ASSERT_EQ(IIDFromString(documented, &parsed), S_OK) << typeid(Interface).name();
  EXPECT_TRUE(IsEqualIID(iid_of<Interface>, parsed)) << typeid(Interface).name();
}

TEST(Win32Com, every_iid_is_the_documented_one) {
  expect_iid<ICoreWebView2Environment>(L"{B96D755E-0319-4E92-A296-23436F46A1FC}");
  expect_iid<ICoreWebView2Controller>(L"{4D00C0D1-9434-4EB6-8078-8697A560334F}");
  expect_iid<ICoreWebView2>(L"{76ECEACB-0462-4D94-AC83-423A6793775E}");
  expect_iid<ICoreWebView2Settings>(L"{E562E4F0-D7FA-43AC-8D71-C05150499F00}");
  expect_iid<ICoreWebView2WebMessageReceivedEventArgs>(L"{0F99A40C-E962-4207-9E92-E3D542EFF849}");
  expect_iid<ICoreWebView2NavigationStartingEventArgs>(L"{5B495469-E119-438A-9B18-7604F25F2E49}");
  expect_iid<ICoreWebView2NewWindowRequestedEventArgs>(L"{34ACB11C-FC37-4418-9132-F9C21D1EAFB9}");
  expect_iid<ICoreWebView2WebResourceRequestedEventArgs>(L"{453E667F-12C7-49D4-BE6D-DDBE7956F57A}");
  expect_iid<ICoreWebView2WebResourceRequest>(L"{97055CD4-512C-4264-8B5F-E3F446CEA6A5}");
  expect_iid<ICoreWebView2WebResourceResponse>(L"{AAFCC94F-FA27-48FD-97DF-830EF75AAEC9}");
  expect_iid<ICoreWebView2PermissionRequestedEventArgs>(L"{973AE2EF-FF18-4894-8FB2-3C758F046810}");
  expect_iid<ICoreWebView2ProcessFailedEventArgs>(L"{8155A9A4-1474-4A86-8CAE-151B0FA6B8CA}");
  expect_iid<ICoreWebView2Deferral>(L"{C10E7F7B-B585-46F0-A623-8BEFBF3E4EE0}");
  expect_iid<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      L"{4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}");
  expect_iid<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      L"{6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}");
  expect_iid<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      L"{B99369F3-9B11-47B5-BC6F-8E7895FCEA17}");
  expect_iid<ICoreWebView2WebMessageReceivedEventHandler>(
      L"{57213F19-00E6-49FA-8E07-898EA01ECBD2}");
  expect_iid<ICoreWebView2NavigationStartingEventHandler>(
      L"{9ADBE429-F36D-432B-9DDC-F8881FBD76E3}");
  expect_iid<ICoreWebView2NewWindowRequestedEventHandler>(
      L"{D4C185FE-C81C-4989-97AF-2D3FA7AB5651}");
  expect_iid<ICoreWebView2WebResourceRequestedEventHandler>(
      L"{AB00B74C-15F1-4646-80E8-E76341D25D71}");
  expect_iid<ICoreWebView2PermissionRequestedEventHandler>(
      L"{15E1C6A3-C72A-4DF3-91D7-D097FBEC6BFD}");
  expect_iid<ICoreWebView2ProcessFailedEventHandler>(L"{79E0AEA4-990B-42D9-AA1D-0FCC2E5BC7F1}");
}

}  // namespace
