// The system-independent test helpers.
#include "support/system.hpp"

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <system_error>

namespace orvane::testing {

std::string unique_name(std::string_view prefix) {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string name(prefix);
  name += '.';
  // sizeof counts the closing NUL, so 37 - 1 leaves indexes 0 to 35, the 26 letters and 10 digits.
  for (int i = 0; i < 10; ++i) name += letters[random() % (sizeof letters - 1)];
  return name;
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  // Read before set_env replaces the value; old_ is not assigned when the variable was unset.
  if (const char* old = std::getenv(name)) old_ = old;
  set_env(name, value);
}

ScopedEnv::~ScopedEnv() {
  set_env(name_.c_str(), old_);
}

TempDir::TempDir() {
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / unique_name("orvane-test");
    std::error_code error;
    // A folder that already exists gives false without an error, so another name is tried; a real
    // error ends the loop at once.
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
    if (error) break;
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string utf8(const std::filesystem::path& path) {
  // In C++20 u8string() holds char8_t, hence the copy into a std::string.
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace orvane::testing
