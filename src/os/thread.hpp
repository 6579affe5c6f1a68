// Work on a thread with a stack of a chosen size.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>

#include "os/error.hpp"

namespace orvane::os {

// Runs work on a new thread whose stack holds stack_bytes and returns when it has ended. The error
// when the system cannot start such a thread; work must not throw.
std::expected<void, Error> run_with_stack(std::size_t stack_bytes,
                                          const std::function<void()>& work);

}  // namespace orvane::os
