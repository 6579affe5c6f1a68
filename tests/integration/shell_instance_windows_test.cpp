// The single instance on Windows: its pipe is named for the log-on session and the user, a client
// of it that trickles its message holds up nobody, a pipe of that name made by someone else is
// never handed a launch, and no temporary folder is needed.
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

TEST_F(SingleInstanceTest, a_pipe_of_its_name_owned_by_someone_else_gets_no_launch) {
  // Made first, as another user could: owned by the local system account, open to everyone.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"O:SYD:(A;;GA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  HANDLE squatter =
      CreateNamedPipeW(pipe_of(id_).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                       PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, &attributes);
  LocalFree(descriptor);
  ASSERT_NE(squatter, INVALID_HANDLE_VALUE) << "error " << GetLastError();

  // The first copy runs all the same; a later one finds no running copy it can trust and says so
  // rather than hand its launch to the stranger.
  auto first = start({id_});
  EXPECT_EQ(first->line(), "plugin");
  EXPECT_EQ(first->line(), "ready");
  auto second = start({id_, "secret"});
  EXPECT_EQ(second->exit_status(15s), 101);
  // Whatever connected wrote nothing: reading finds the pipe empty and its client gone.
  char received[64];
  DWORD got = 0;
  EXPECT_FALSE(ReadFile(squatter, received, sizeof received, &got, nullptr) && got > 0)
      << "the launch reached the stranger's pipe";
  CloseHandle(squatter);
}

TEST_F(SingleInstanceTest, a_missing_temporary_folder_stops_nothing) {
  const auto gone = dir_.path() / "gone";
  orvane::testing::ScopedEnv temp("TEMP", gone.string());
  orvane::testing::ScopedEnv tmp("TMP", gone.string());
  auto first = start({id_});
  EXPECT_EQ(first->line(), "plugin");
  EXPECT_EQ(first->line(), "ready");
}

}  // namespace
