// The double's UI-thread message window and its loopback line to the DevTools relay.
#include "runtime/channel.hpp"

#include <ws2tcpip.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace runtime_double {
namespace {

// Work reaches the UI thread as heap pointers posted to one hidden window: run_task carries a
// closure, relay_line a line of text. A detached reader thread cuts the socket's bytes into lines
// and posts them; the window procedure parses each one and hands it to relay_handler. Outgoing
// messages skip the window: the caller of send writes them to the socket itself.
// start_message_loop_window has to succeed before post or connect_relay is used, since the window
// is the target of both.
constexpr UINT run_task = WM_APP + 1;
constexpr UINT relay_line = WM_APP + 2;
constexpr wchar_t window_class[] = L"RuntimeDouble.Loop";

HWND loop_window = nullptr;
SOCKET relay = INVALID_SOCKET;
std::function<void(const json&)> relay_handler;

void deliver(const std::string& line) {
  json message = json::parse(line, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    violation("relay", "a line that is no JSON object: " + line.substr(0, 200));
    return;
  }
  if (relay_handler) relay_handler(message);
}

LRESULT CALLBACK loop_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == run_task) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    (*task)();
    return 0;
  }
  if (message == relay_line) {
    std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(lparam));
    deliver(*line);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void post_line(std::string line) {
  auto* owned = new std::string(std::move(line));
  // The queued message owns the string only if the post succeeds; otherwise no one else would free
  // it.
  if (!PostMessageW(loop_window, relay_line, 0, reinterpret_cast<LPARAM>(owned))) delete owned;
}

// The reader: lines from the relay, handed to the UI thread one message each.
void read_relay(SOCKET socket) {
  std::string pending;
  char buffer[65536];
  for (;;) {
    const int got = recv(socket, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    pending.append(buffer, static_cast<size_t>(got));
    // One recv may bring several lines or part of one: from "one\ntw", "one" is posted and "tw"
    // waits in pending for its end.
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      post_line(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  // Posted last, so the UI thread sees it after the lines read before it.
  post_line(R"({"type":"relay-closed"})");
}

}  // namespace

HRESULT start_message_loop_window() {
  if (loop_window != nullptr) return S_OK;
  WNDCLASSEXW loop{};
  loop.cbSize = sizeof loop;
  loop.lpfnWndProc = loop_window_proc;
  loop.hInstance = GetModuleHandleW(nullptr);
  loop.lpszClassName = window_class;
  if (RegisterClassExW(&loop) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return HRESULT_FROM_WIN32(GetLastError());
  loop_window = CreateWindowExW(0, window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  return loop_window != nullptr ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}

void post(std::function<void()> task) {
  auto* owned = new std::function<void()>(std::move(task));
  if (!PostMessageW(loop_window, run_task, 0, reinterpret_cast<LPARAM>(owned))) delete owned;
}

HRESULT connect_relay(std::function<void(const json&)> on_message) {
  const char* port_text = std::getenv("ORVANE_RUNTIME_RELAY");
  // atoi gives 0 for text that is no number, so an unset variable and a bad one both fail the
  // range check, before Winsock starts.
  const int port = port_text != nullptr ? std::atoi(port_text) : 0;
  if (port <= 0 || port > 65535) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  WSADATA data;
  if (int error = WSAStartup(MAKEWORD(2, 2), &data); error != 0) return HRESULT_FROM_WIN32(error);
  relay = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (relay == INVALID_SOCKET) return HRESULT_FROM_WIN32(WSAGetLastError());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(relay, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = WSAGetLastError();
    closesocket(relay);
    relay = INVALID_SOCKET;
    return HRESULT_FROM_WIN32(error);
  }
  relay_handler = std::move(on_message);
  std::thread(read_relay, relay).detach();
  return S_OK;
}

void send(const json& message) {
  if (relay == INVALID_SOCKET) return;
  const std::string line = message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  // The socket may take only part of a line: if 60 of 100 bytes go out, the next round offers the
  // other 40.
  for (size_t sent = 0; sent < line.size();) {
    const int put = ::send(relay, line.data() + sent, static_cast<int>(line.size() - sent), 0);
    if (put <= 0) return;
    sent += static_cast<size_t>(put);
  }
}

void end_relay() {
  // Only the sending half is shut, so read_relay goes on receiving until the relay ends its side.
  if (relay != INVALID_SOCKET) shutdown(relay, SD_SEND);
}

}  // namespace runtime_double
