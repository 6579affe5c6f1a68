// The display-free Host used by tests.
#include "support/headless_host.hpp"

#include <memory>
#include <utility>

namespace orvane::shell {

// Runs posted tasks one at a time on a thread that stands in for the main thread, and keeps
// emitted events and focus requests for tests to read back. post() and emit() change state under
// lock_ and then signal changed_, which wakes both loop() and wait_for_events(). The thread starts
// in the initialiser list, so thread_ is declared last: loop() must find the mutex, the condition
// and the queue already built. HeadlessBackend hands out such a host and blocks in run_loop()
// until quit(), while make_call() turns a command's reply into a future.
HeadlessHost::HeadlessHost(std::set<std::string> windows)
    : windows_(std::move(windows)), thread_([this] { loop(); }) {}

HeadlessHost::~HeadlessHost() {
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void HeadlessHost::loop() {
  std::unique_lock lock(lock_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    // An empty queue here means stopping_ woke the wait, so tasks queued before the stop still run
    // first.
    if (tasks_.empty()) return;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    // Run unlocked, so that a task can itself call post() or emit(), which take lock_.
    lock.unlock();
    task();
    lock.lock();
  }
}

void HeadlessHost::post(std::function<void()> task) {
  {
    std::lock_guard lock(lock_);
    tasks_.push_back(std::move(task));
  }
  changed_.notify_all();
}

bool HeadlessHost::emit(const std::string& event, const std::string& payload_json) {
  {
    std::lock_guard lock(lock_);
    events_.push_back({event, payload_json});
  }
  changed_.notify_all();
  return true;
}

bool HeadlessHost::focus(std::string_view label, std::string_view activation_token) {
  std::lock_guard lock(lock_);
  std::string request(label);
  if (!activation_token.empty()) request += " token=" + std::string(activation_token);
  // Recorded even for an unknown label: with the default windows, "main" and token "abc" store
  // "main token=abc" and return true, while "other" is stored and returns false.
  focus_requests_.push_back(std::move(request));
  return windows_.contains(std::string(label));
}

bool HeadlessHost::on_main_thread() const {
  return std::this_thread::get_id() == thread_.get_id();
}

void HeadlessHost::run_on_main(std::function<void()> task) {
  std::promise<void> done;
  auto finished = done.get_future();
  // Capturing by reference is sound because this frame stays blocked until the task has run.
  post([&] {
    task();
    done.set_value();
  });
  finished.wait();
}

std::vector<EmittedEvent> HeadlessHost::events() const {
  std::lock_guard lock(lock_);
  return events_;
}

bool HeadlessHost::wait_for_events(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(lock_);
  return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
}

std::vector<std::string> HeadlessHost::focus_requests() const {
  std::lock_guard lock(lock_);
  return focus_requests_;
}

std::expected<std::shared_ptr<Host>, std::string> HeadlessBackend::start(const Context&) {
  host_ = std::make_shared<HeadlessHost>();
  return host_;
}

std::expected<void, std::string> HeadlessBackend::create_window(const Context&, const App&,
                                                                Dispatcher& dispatcher) {
  dispatcher_ = &dispatcher;
  return {};
}

std::expected<void, std::string> HeadlessBackend::run_loop() {
  std::unique_lock lock(lock_);
  // quit_ stays set, so a quit() that came before this call makes it return at once.
  quit_requested_.wait(lock, [this] { return quit_; });
  dispatcher_ = nullptr;
  return {};
}

void HeadlessBackend::quit() {
  // Notified under the lock: the waiter may destroy the backend as soon as it sees quit_.
  std::lock_guard lock(lock_);
  quit_ = true;
  quit_requested_.notify_all();
}

RecordedCall make_call(std::string name, nlohmann::json args) {
  // Shared, so the promise lives as long as the reply that holds it. It takes one value: a second
  // set_value throws std::future_error.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answer = promise->get_future();
  Reply reply([promise](bool ok, std::string json) {
    promise->set_value({ok, std::move(json), std::this_thread::get_id()});
  });
  return {Call{std::move(name), std::move(args), std::move(reply)}, std::move(answer)};
}

}  // namespace orvane::shell
