// The desktop shell's application handle: state registry, events, focus, the data folder, the async
// runtime and its shutdown hooks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

#include <asio/any_io_executor.hpp>

namespace orvane::shell {

// What a windowing backend does for the application: gtk/ on Linux, win32/ on Windows; tests use a
// headless one that records events.
class Host {
 public:
  virtual ~Host() = default;
  // Runs task on the main thread, later. Callable from any thread.
  virtual void post(std::function<void()> task) = 0;
  // Delivers event with its payload (serialised JSON) to every page that listens. Called on the
  // main thread only (App::emit marshals). Returns false when no window took it.
  virtual bool emit(const std::string& event, const std::string& payload_json) = 0;
  // Asks the window manager to give the window labelled label the input focus, with the
  // activation token of the launch that asks for it when there is one (Launch). Main thread.
  virtual bool focus(std::string_view label, std::string_view activation_token) = 0;
  // The backend's clean-up when the process is about to end without leaving its event loop (an
  // installer replacing the client). Any thread; whatever needs the main thread is skipped.
  virtual void before_exit() {}
};

class App;

// A hook registered with App::on_shutdown; the hook is forgotten when this is destroyed, unless
// it was kept.
class ShutdownHook {
 public:
  ShutdownHook() = default;
  ShutdownHook(ShutdownHook&& other) noexcept;
  ShutdownHook& operator=(ShutdownHook&& other) noexcept;
  ~ShutdownHook();
  // Leaves the hook registered for the life of the application.
  void keep();

 private:
  friend class App;
  struct Core;
  ShutdownHook(std::weak_ptr<void> owner, std::uint64_t id) : owner_(std::move(owner)), id_(id) {}
  std::weak_ptr<void> owner_;
  std::uint64_t id_ = 0;
};

// A cheap, copyable handle on the running application. Every copy refers to the same state.
class App {
 public:
  // identifier names the per-user data folder; workers is the size of the async runtime's pool.
  App(std::shared_ptr<Host> host, std::string identifier, unsigned workers = 2);

  const std::string& identifier() const;

  // State registry: one value per type, a later one replacing it, kept until shutdown(). Any
  // thread.
  template <class T>
  void manage(std::shared_ptr<T> value) const {
    manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(value)));
  }
  // nullptr when nothing of that type was registered.
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_erased(typeid(T)));
  }

  // Sends an event to every window. Any thread; delivery happens on the main thread.
  void emit(std::string event, std::string payload_json) const;
  // Runs task on the main thread. Any thread.
  void post_main(std::function<void()> task) const;
  // Focus request for the window with this label. Main thread; false when it failed.
  bool focus(std::string_view label) const;
  // The activation token of the later launch whose second-launch callback is running, which a
  // focus request made meanwhile carries; empty otherwise. Set by the single-instance hand-over.
  // Main thread.
  void set_launch_activation(std::string token) const;
  // The backend's clean-up before the process ends outside its loop (Host::before_exit). Any
  // thread.
  void before_exit() const;

  // The per-user application-data folder of the identifier (see paths.hpp), not created here.
  // None when the system cannot say.
  std::optional<std::filesystem::path> app_data_dir() const;

  // The shared async runtime on which commands and background tasks run as coroutines.
  asio::any_io_executor executor() const;

  // Registers hook to run in shutdown(), after the runtime's workers have stopped and before the
  // tasks parked there are destroyed: where a thread that posts into the runtime (an HTTP
  // client's) is stopped and joined. Any thread.
  [[nodiscard]] ShutdownHook on_shutdown(std::function<void()> hook) const;

  // Stops the runtime's workers and waits for them, runs the shutdown hooks, destroys the tasks
  // still parked (which frees the App copies they hold) and empties the state registry. Once
  // only; tasks started later never run.
  void shutdown() const;

 private:
  friend class ShutdownHook;
  void manage_erased(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<void> state_erased(std::type_index type) const;

  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace orvane::shell
