// The single instance on Windows: its pipe is named for the log-on session and the user, and a
// client of it that trickles its message holds up nobody.
#include <windows.h>

#include <sddl.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/single_instance_fixture.hpp"

using namespace std::chrono_literals;
using orvane::testing::SingleInstanceTest;

namespace {

// \\.\pipe\<identifier>.<session>.<user's SID>
std::wstring pipe_of(const std::string& identifier) {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  wchar_t* sid = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid);
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  std::wstring name = L"\\\\.\\pipe\\" + std::wstring(identifier.begin(), identifier.end()) + L"." +
                      std::to_wstring(session) + L"." + sid;
  LocalFree(sid);
  return name;
}

TEST_F(SingleInstanceTest, a_trickling_client_blocks_nothing) {
  auto first = start({id_});
  ASSERT_EQ(first->line(), "plugin");
  ASSERT_EQ(first->line(), "ready");

  // Connects, announces a message of 1000 bytes and writes a byte of it now and then.
  HANDLE pipe = CreateFileW(pipe_of(id_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << "no pipe of that name: error " << GetLastError();
  std::atomic<bool> stop = false;
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(pipe, "\xe8\x03\0\0", 4, &written, nullptr));
  std::jthread trickler([&] {
    while (!stop) {
      DWORD one = 0;
      if (!WriteFile(pipe, "x", 1, &one, nullptr)) break;
      std::this_thread::sleep_for(200ms);
    }
  });
  std::this_thread::sleep_for(300ms);

  auto second = start({id_, "after"});
  EXPECT_EQ(second->exit_status(), 0);
  EXPECT_EQ(first->line(), launch_line(dir_.path(), {id_, "after"}));
  EXPECT_EQ(first->exit_status(), 0);  // ends although the trickler is still connected
  stop = true;
  trickler.join();
  CloseHandle(pipe);
}

}  // namespace
