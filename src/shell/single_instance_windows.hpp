// Where a later copy finds the running one on Windows, for the single instance's tests.
#pragma once

#include <optional>
#include <string>

namespace orvane::shell {

// The pipe the running copy for identifier listens on, as it published it for later copies of
// this user and log-on session; none while no copy has.
std::optional<std::wstring> running_copy_pipe(const std::string& identifier);

}  // namespace orvane::shell
