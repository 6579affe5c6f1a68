// Threads with a stack of a chosen size on Windows: the size is the thread's reservation.
#include <windows.h>

#include "os/thread.hpp"

namespace orvane::os {

namespace {

DWORD WINAPI run_work(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return 0;
}

}  // namespace

std::expected<void, Error> run_with_stack(std::size_t stack_bytes,
                                          const std::function<void()>& work) {
  // The argument is a void*: work is only read through it.
  HANDLE thread =
      CreateThread(nullptr, stack_bytes, run_work, const_cast<std::function<void()>*>(&work),
                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return std::unexpected(last_error("CreateThread"));
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return {};
}

}  // namespace orvane::os
