// Stands in for the user in the installer tests: waits up to 30 s for a message box of any process
// with the button named by its argument ("yes", "no" or "ok"), writes the box's text to standard
// output as UTF-8 and presses that button. Ends with 1 when no such box came.
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "os/wide_windows.hpp"

namespace {

// The id user32 gives a message box's text: what tells a message box from other dialogs.
constexpr int message_text = 0xFFFF;

struct Search {
  int button;
  HWND found;
};

BOOL CALLBACK find_message_box(HWND window, LPARAM search) {
  auto& wanted = *reinterpret_cast<Search*>(search);
  if (IsWindowVisible(window) && GetDlgItem(window, message_text) != nullptr &&
      GetDlgItem(window, wanted.button) != nullptr) {
    wanted.found = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view answer = argc == 2 ? argv[1] : "";
  Search search{0, nullptr};
  if (answer == "yes") search.button = IDYES;
  if (answer == "no") search.button = IDNO;
  if (answer == "ok") search.button = IDOK;
  if (search.button == 0) return 2;

  for (int tries = 0; tries < 300 && search.found == nullptr; ++tries) {
    EnumWindows(find_message_box, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) Sleep(100);
  }
  if (search.found == nullptr) {
    std::fprintf(stderr, "no message box with %s came\n", argv[1]);
    return 1;
  }
  HWND label = GetDlgItem(search.found, message_text);
  std::wstring text(GetWindowTextLengthW(label) + 1, L'\0');
  text.resize(GetWindowTextW(label, text.data(), static_cast<int>(text.size())));
  std::fputs(orvane::os::narrow(text).c_str(), stdout);
  PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(search.button, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(search.found, search.button)));
  return 0;
}
