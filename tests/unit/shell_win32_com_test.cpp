// Our COM helpers over the SDK's interfaces: each handler adapter, called through its interface,
// runs its callback with the arguments given; a handler answers QueryInterface for its own
// interface only and ends with its last reference.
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

}  // namespace
