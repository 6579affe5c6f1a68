// The double's two ways in: the UI thread's message loop, through a message-only window, and the
// relay to Chromium, over a loopback socket carrying one JSON message a line.
#pragma once

#include <functional>

#include "runtime/contract.hpp"

namespace runtime_double {

// Creates the message window on the calling thread, the UI thread.
HRESULT start_message_loop_window();
// Runs task later on the UI thread, from its message loop, never inside the current call.
void post(std::function<void()> task);

// Connects to the relay on 127.0.0.1 at the port ORVANE_RUNTIME_RELAY names. Each message it sends
// reaches on_message on the UI thread; its end arrives as {"type": "relay-closed"}.
HRESULT connect_relay(std::function<void(const json&)> on_message);
void send(const json& message);
// No more messages go out; the relay sees the end of the stream.
void end_relay();

}  // namespace runtime_double
