// Threads with a stack of a chosen size, through pthreads.
#include <pthread.h>

#include "os/thread.hpp"

namespace orvane::os {

namespace {

void* run_work(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace

std::expected<void, Error> run_with_stack(std::size_t stack_bytes,
                                          const std::function<void()>& work) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // The pthread calls return their error rather than set errno.
  const char* call = "pthread_attr_setstacksize";
  int failed = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  if (failed == 0) {
    call = "pthread_create";
    // The argument is a void*: work is only read through it.
    failed =
        pthread_create(&thread, &attributes, run_work, const_cast<std::function<void()>*>(&work));
  }
  pthread_attr_destroy(&attributes);
  if (failed != 0) return std::unexpected(Error{.call = call, .code = failed});
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace orvane::os
