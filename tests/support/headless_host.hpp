// A Host without a display, for tests: a "main" thread of its own and a record of emitted events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "shell/command.hpp"

namespace orvane::shell {

struct EmittedEvent {
  std::string event;
  std::string payload_json;
};

class HeadlessHost : public Host {
 public:
  // windows: the labels that exist, for focus requests.
  explicit HeadlessHost(std::set<std::string> windows = {"main"});
  ~HeadlessHost() override;  // runs the tasks still queued, then stops the thread
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  void post(std::function<void()> task) override;
  bool emit(const std::string& event, const std::string& payload_json) override;
  bool focus(std::string_view label, std::string_view activation_token) override;

  bool on_main_thread() const;
  // Runs task on the main thread and waits for it. Never call it from the main thread.
  void run_on_main(std::function<void()> task);

  std::vector<EmittedEvent> events() const;
  // Waits until at least count events were emitted; false on timeout.
  bool wait_for_events(std::size_t count, std::chrono::milliseconds timeout) const;
  // Each request's label, followed by " token=<token>" when it carried one.
  std::vector<std::string> focus_requests() const;

 private:
  void loop();

  std::set<std::string> windows_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<EmittedEvent> events_;
  std::vector<std::string> focus_requests_;
  std::thread thread_;
};

// A Backend without a display: a HeadlessHost and no window. run_loop() returns once quit() was
// called (from any thread).
class HeadlessBackend : public Backend {
 public:
  std::expected<std::shared_ptr<Host>, std::string> start(const Context& context) override;
  std::expected<void, std::string> create_window(const Context& context, const App& app,
                                                 Dispatcher& dispatcher) override;
  std::expected<void, std::string> run_loop() override;
  void quit();

  std::shared_ptr<HeadlessHost> host() const { return host_; }
  // The window's dispatcher once create_window ran; only while run() is running.
  Dispatcher* dispatcher() const { return dispatcher_; }

 private:
  std::shared_ptr<HeadlessHost> host_;
  Dispatcher* dispatcher_ = nullptr;
  std::mutex lock_;
  std::condition_variable quit_requested_;
  bool quit_ = false;
};

// How a call was answered, as the page would see it.
struct Answer {
  bool ok = false;
  std::string json;        // the result, or the error text as a JSON string
  std::thread::id thread;  // where the answer was given
};

// A call whose answer can be awaited: pass `call` to a command handler, then read `answer`.
struct RecordedCall {
  Call call;
  std::future<Answer> answer;
};
RecordedCall make_call(std::string name, nlohmann::json args = nlohmann::json::object());

}  // namespace orvane::shell
