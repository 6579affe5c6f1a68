// The application handle: state registry, event marshalling, data folder and async runtime.
#include "shell/app.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <asio/thread_pool.hpp>

#include "shell/paths.hpp"

namespace orvane::shell {
namespace {

// A thread pool that can drop its pending work, so coroutines parked on timers (which hold App
// copies) are destroyed at shutdown instead of keeping the application alive forever.
class Pool : public asio::thread_pool {
 public:
  using asio::thread_pool::thread_pool;
  void drop_pending() { asio::thread_pool::shutdown(); }
};

}  // namespace

struct App::Core {
  Core(std::shared_ptr<Host> host, std::string identifier, unsigned workers)
      : host(std::move(host)),
        identifier(std::move(identifier)),
        pool(std::make_unique<Pool>(workers == 0 ? 1 : workers)) {}

  ~Core() {
    // The last handle may be released by a task on the pool itself. A thread cannot join itself,
    // and the pool must outlive the thread that still runs in it: let the process reclaim it.
    if (pool->get_executor().running_in_this_thread()) {
      pool->stop();
      [[maybe_unused]] Pool* left_to_the_process = pool.release();
      return;
    }
    stop_pool();
  }

  // Order matters: nothing may post into the pool once it is gone, so the threads that do (an
  // HTTP client's I/O thread) are joined by the hooks while the pool still exists.
  void stop_pool() {
    std::call_once(stopped, [this] {
      pool->stop();
      pool->join();
      std::map<std::uint64_t, std::function<void()>> hooks;
      {
        std::lock_guard lock(hooks_lock);
        hooks.swap(shutdown_hooks);
      }
      for (auto& [id, hook] : hooks) hook();
      hooks.clear();
      pool->drop_pending();
      std::unordered_map<std::type_index, std::shared_ptr<void>> dropped;
      std::lock_guard lock(registry_lock);
      dropped.swap(registry);
    });
  }

  std::shared_ptr<Host> host;
  std::string identifier;
  std::string launch_activation;  // main thread only
  std::mutex registry_lock;
  std::unordered_map<std::type_index, std::shared_ptr<void>> registry;
  std::mutex hooks_lock;
  std::map<std::uint64_t, std::function<void()>> shutdown_hooks;
  std::uint64_t next_hook = 1;
  std::unique_ptr<Pool> pool;
  std::once_flag stopped;
};

struct ShutdownHook::Core {
  static void forget(const std::weak_ptr<void>& owner, std::uint64_t id) {
    auto core = std::static_pointer_cast<App::Core>(owner.lock());
    if (!core) return;
    std::function<void()> dropped;
    std::lock_guard lock(core->hooks_lock);
    auto found = core->shutdown_hooks.find(id);
    if (found == core->shutdown_hooks.end()) return;
    dropped = std::move(found->second);
    core->shutdown_hooks.erase(found);
  }
};

ShutdownHook::ShutdownHook(ShutdownHook&& other) noexcept
    : owner_(std::move(other.owner_)), id_(std::exchange(other.id_, 0)) {}

ShutdownHook& ShutdownHook::operator=(ShutdownHook&& other) noexcept {
  std::swap(owner_, other.owner_);
  std::swap(id_, other.id_);
  return *this;
}

ShutdownHook::~ShutdownHook() {
  if (id_ != 0) Core::forget(owner_, id_);
}

void ShutdownHook::keep() {
  id_ = 0;
  owner_.reset();
}

ShutdownHook App::on_shutdown(std::function<void()> hook) const {
  std::lock_guard lock(core_->hooks_lock);
  std::uint64_t id = core_->next_hook++;
  core_->shutdown_hooks.emplace(id, std::move(hook));
  return ShutdownHook(core_, id);
}

App::App(std::shared_ptr<Host> host, std::string identifier, unsigned workers)
    : core_(std::make_shared<Core>(std::move(host), std::move(identifier), workers)) {}

const std::string& App::identifier() const {
  return core_->identifier;
}

void App::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
  std::lock_guard lock(core_->registry_lock);
  core_->registry[type] = std::move(value);
}

std::shared_ptr<void> App::state_erased(std::type_index type) const {
  std::lock_guard lock(core_->registry_lock);
  auto found = core_->registry.find(type);
  return found == core_->registry.end() ? nullptr : found->second;
}

void App::emit(std::string event, std::string payload_json) const {
  core_->host->post([host = core_->host, event = std::move(event),
                     payload = std::move(payload_json)] { host->emit(event, payload); });
}

void App::post_main(std::function<void()> task) const {
  core_->host->post(std::move(task));
}

bool App::focus(std::string_view label) const {
  return core_->host->focus(label, core_->launch_activation);
}

void App::set_launch_activation(std::string token) const {
  core_->launch_activation = std::move(token);
}

void App::before_exit() const {
  core_->host->before_exit();
}

std::optional<std::filesystem::path> App::app_data_dir() const {
  return shell::app_data_dir(core_->identifier);
}

asio::any_io_executor App::executor() const {
  return core_->pool->get_executor();
}

void App::shutdown() const {
  if (core_->pool->get_executor().running_in_this_thread()) {
    core_->pool->stop();  // joining from inside the pool would wait for ourselves
    return;
  }
  core_->stop_pool();
}

}  // namespace orvane::shell
