// The runtime double's own checks, against a client that breaks the runtime's contract on purpose:
// the host test's "no breach recorded" means something only if each breach is caught and named.
// The test plays the relay too, on a loopback socket of its own.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/win32/com.hpp"
#include "support/system.hpp"

namespace {

using orvane::shell::win32::ComPtr;
using orvane::shell::win32::make_handler;
using orvane::shell::win32::retain;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;

// Runs the thread's message loop until done() or five seconds have passed.
template <class Done>
bool pump_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    Sleep(5);
  }
  return true;
}

// The relay's side of the loopback socket: one connection, lines written to it.
class FakeRelay {
 public:
  FakeRelay() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    int size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~FakeRelay() {
    if (peer_ != INVALID_SOCKET) closesocket(peer_);
    closesocket(listener_);
    WSACleanup();
  }
  int port() const { return port_; }
  // The double connects inside CreateCoreWebView2EnvironmentWithOptions: it is waiting by now.
  void accept_double() { peer_ = accept(listener_, nullptr, nullptr); }
  void send_line(const std::string& line) {
    const std::string text = line + "\n";
    send(peer_, text.data(), static_cast<int>(text.size()), 0);
  }

 private:
  SOCKET listener_ = INVALID_SOCKET;
  SOCKET peer_ = INVALID_SOCKET;
  int port_ = 0;
};

std::vector<nlohmann::json> read_record(const std::filesystem::path& file) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

TEST(RuntimeDouble, names_each_breach_of_the_contract_by_its_call) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  TempDir folder;
  const auto record_file = folder / "record.jsonl";
  FakeRelay relay;
  ScopedEnv relay_port("ORVANE_RUNTIME_RELAY", std::to_string(relay.port()));
  ScopedEnv record("ORVANE_RUNTIME_RECORD", record_file.string());

  HMODULE dll = LoadLibraryW(orvane::testing::built_file(RUNTIME_DOUBLE_DLL).c_str());
  ASSERT_NE(dll, nullptr);
  auto create = reinterpret_cast<decltype(&CreateCoreWebView2EnvironmentWithOptions)>(
      reinterpret_cast<void*>(GetProcAddress(dll, "CreateCoreWebView2EnvironmentWithOptions")));
  ASSERT_NE(create, nullptr);

  // Completions come from the message loop, never inside the call that asked for them.
  ComPtr<ICoreWebView2Environment> environment;
  bool environment_done = false;
  auto environment_created =
      make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          [&](HRESULT result, ICoreWebView2Environment* created) {
            EXPECT_EQ(result, S_OK);
            environment = retain(created);
            environment_done = true;
            return S_OK;
          });
  ASSERT_EQ(create(nullptr, folder.path().c_str(), nullptr, environment_created.get()), S_OK);
  EXPECT_FALSE(environment_done);
  relay.accept_double();
  ASSERT_TRUE(pump_until([&] { return environment_done; }));

  HWND parent = CreateWindowExW(0, L"STATIC", L"parent", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300,
                                nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  ComPtr<ICoreWebView2Controller> controller;
  auto controller_created = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [&](HRESULT, ICoreWebView2Controller* created) {
        controller = retain(created);
        return S_OK;
      });
  ASSERT_EQ(environment->CreateCoreWebView2Controller(parent, controller_created.get()), S_OK);
  EXPECT_FALSE(controller);
  ASSERT_TRUE(pump_until([&] { return static_cast<bool>(controller); }));
  ComPtr<ICoreWebView2> view;
  ASSERT_EQ(controller->get_CoreWebView2(view.put()), S_OK);

  // Event arguments kept past their handler and used later, without a deferral.
  ComPtr<ICoreWebView2WebResourceRequestedEventArgs> kept_args;
  EventRegistrationToken token{};
  auto requested = make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
      [&](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        kept_args = retain(args);
        return S_OK;
      });
  ASSERT_EQ(view->add_WebResourceRequested(requested.get(), &token), S_OK);
  relay.send_line(
      R"({"type":"request","id":"1","uri":"https://app.orvane.invalid/x","method":"GET","context":0})");
  ASSERT_TRUE(pump_until([&] { return static_cast<bool>(kept_args); }));
  kept_args->put_Response(nullptr);

  // A call from another thread.
  std::thread([&] { controller->put_IsVisible(FALSE); }).join();

  // One Release too many.
  ICoreWebView2Settings* settings = nullptr;
  ASSERT_EQ(view->get_Settings(&settings), S_OK);
  settings->Release();
  settings->Release();

  // A method the client has no business with.
  EXPECT_EQ(view->Stop(), E_NOTIMPL);

  // Close once the window is gone, then a call after Close.
  DestroyWindow(parent);
  EXPECT_EQ(controller->Close(), S_OK);
  view->Navigate(L"https://app.orvane.invalid/");
  // The references still held are reported once the message loop runs again.
  pump_until([&] {
    for (const auto& line : read_record(record_file))
      if (line["event"] == "references") return true;
    return false;
  });

  const auto lines = read_record(record_file);
  auto breaches = [&](const std::string& call) {
    std::vector<std::string> found;
    for (const auto& line : lines)
      if (line["event"] == "violation" && line["call"] == call) found.push_back(line["what"]);
    return found;
  };
  struct Case {
    const char* call;
    const char* what;
  };
  const Case cases[] = {
      {"ICoreWebView2WebResourceRequestedEventArgs::put_Response",
       "called after its event handler returned (no deferral taken)"},
      {"ICoreWebView2Controller::put_IsVisible", "called off the UI thread"},
      {"ICoreWebView2Settings::Release", "released more often than it was referenced"},
      {"ICoreWebView2Controller::Close", "its parent window is already destroyed"},
      {"ICoreWebView2::Navigate", "called after Close"},
  };
  for (const Case& expected : cases) {
    EXPECT_EQ(breaches(expected.call), std::vector<std::string>{expected.what}) << expected.call;
  }
  int violations = 0;
  for (const auto& line : lines) violations += line["event"] == "violation";
  EXPECT_EQ(violations, static_cast<int>(std::size(cases)));

  bool unimplemented = false;
  nlohmann::json left;
  for (const auto& line : lines) {
    if (line["event"] == "unimplemented" && line["call"] == "ICoreWebView2::Stop")
      unimplemented = true;
    if (line["event"] == "references") left = line["left"];
  }
  EXPECT_TRUE(unimplemented);
  // What this client still holds: each object once, the event arguments it kept among them.
  EXPECT_EQ(left, nlohmann::json::parse(R"([
    {"object": "ICoreWebView2Environment", "count": 1},
    {"object": "ICoreWebView2", "count": 1},
    {"object": "ICoreWebView2Controller", "count": 1},
    {"object": "ICoreWebView2WebResourceRequestedEventArgs", "count": 1}
  ])"));

  kept_args.reset();
  view.reset();
  controller.reset();
  environment.reset();
}

}  // namespace
