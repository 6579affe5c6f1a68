// The Windows update policy: the machine's value before the user's, under a key of the test's own.
#include <windows.h>

#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "os/wide_windows.hpp"
#include "update/policy.hpp"

namespace orvane::update {
namespace {

// A value to set: a DWORD, or text where a DWORD belongs.
struct Value {
  // Decides the registry type: when set, a REG_DWORD is written and `text` is ignored; when empty,
  // `text` must not be null.
  std::optional<DWORD> dword;
  const wchar_t* text = nullptr;
};

// Holds a key path that is used under both roots and removes it when the test ends.
class PolicyKey {
 public:
  PolicyKey() {
    // A random last part keeps runs on the same machine from seeing each other's values.
    std::random_device random;
    key_ = "SOFTWARE\\Policies\\OrvaneTest\\" + std::to_string(random());
  }
  ~PolicyKey() { clear(); }
  // A copy's destructor would delete the key while the first object still uses it.
  PolicyKey(const PolicyKey&) = delete;
  PolicyKey& operator=(const PolicyKey&) = delete;

  const std::string& key() const { return key_; }
  void clear() {
    // The results are ignored because the key is often absent, as on the first clear.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
      RegDeleteTreeW(root, os::widen(key_).c_str());
  }
  void set(HKEY root, const std::optional<Value>& value) {
    // No value means the key is not even created under that root.
    if (!value) return;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, os::widen(key_).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    // Kept until the key is closed: a failing ASSERT returns at once and would leak the handle.
    LSTATUS status;
    if (value->dword) {
      status = RegSetValueExW(key, L"UpdatesDisabled", 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&*value->dword), sizeof(DWORD));
    } else {
      // The size passed below is in bytes and counts the terminating null, so `1` takes two wide
      // characters, 4 bytes.
      const std::wstring text = value->text;
      status = RegSetValueExW(key, L"UpdatesDisabled", 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key);
    ASSERT_EQ(status, ERROR_SUCCESS);
  }

 private:
  std::string key_;
};

TEST(UpdatePolicyWindows, the_machines_value_wins_and_the_users_counts_only_without_it) {
  const std::optional<Value> none;
  const Value on{1}, off{0}, two{2}, text{std::nullopt, L"1"};
  struct Case {
    const char* name;
    std::optional<Value> machine, user;
    bool disabled;
    bool noted = false;
  };
  // A value of the wrong type disables updates and leaves a note, and on the machine's side it
  // even outweighs a user's 0.
  const Case cases[] = {
      {"nothing", none, none, false},
      {"machine on", on, none, true},
      {"machine: any value but 0", two, none, true},
      {"machine off", off, none, false},
      {"user on", none, on, true},
      {"user off", none, off, false},
      {"machine off, user on", off, on, false},
      {"machine on, user off", on, off, true},
      {"machine: not a DWORD", text, off, true, true},
      {"user: not a DWORD", none, text, true, true},
  };
  PolicyKey key;
  for (const auto& c : cases) {
    // Both roots are emptied first, since a row without a value writes nothing and would otherwise
    // inherit the previous row's.
    key.clear();
    key.set(HKEY_LOCAL_MACHINE, c.machine);
    key.set(HKEY_CURRENT_USER, c.user);
    const auto policy = read_update_policy({.on_windows = {.key = key.key()}});
    EXPECT_EQ(policy.updates_disabled, c.disabled) << c.name;
    EXPECT_EQ(!policy.note.empty(), c.noted) << c.name << ": " << policy.note;
  }
}

}  // namespace
}  // namespace orvane::update
