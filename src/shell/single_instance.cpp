// The parts of the single instance that are the same on every system: who owns what the running
// copy holds.
#include "shell/single_instance.hpp"

#include <utility>

namespace orvane::shell {

SingleInstance::SingleInstance(HeldPtr held) : held_(std::move(held)) {}
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;
SingleInstance::~SingleInstance() = default;

bool SingleInstance::handed_over() const {
  return held_ == nullptr;
}

}  // namespace orvane::shell
