// Runs a coroutine on a private io_context until it ends, for tests of asynchronous code.
#pragma once

#include <future>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace orvane::testing {

// The coroutine's value; rethrows what it threw.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context context;
  std::future<T> result = asio::co_spawn(context, std::move(task), asio::use_future);
  context.run();
  return result.get();
}

}  // namespace orvane::testing
