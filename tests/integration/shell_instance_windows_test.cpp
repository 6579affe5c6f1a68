// The single instance on Windows: its names are none another account could take first (a private
// namespace of the user's where the system has one, a pipe of a name no one knows beforehand), a
// client of its pipe that trickles its message holds up nobody, a record of the pipe made by
// someone else is never handed a launch, and no temporary folder is needed.
#include <windows.h>

#include <sddl.h>

#include <atomic>
#include <chrono>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/single_instance_windows.hpp"
#include "support/single_instance_fixture.hpp"

using namespace std::chrono_literals;
using orvane::testing::SingleInstanceTest;

namespace {

std::wstring wide(const std::string& ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

std::wstring user_sid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  wchar_t* sid = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid);
  std::wstring text(sid);
  LocalFree(sid);
  return text;
}

std::wstring session() {
  DWORD id = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &id);
  return std::to_wstring(id);
}

// The names anyone in the session could make first: the pipe's as they once were, and those the
// single instance takes where the system has no private namespaces (Wine).
std::wstring guessable_pipe(const std::string& identifier) {
  return L"\\\\.\\pipe\\" + wide(identifier) + L"." + session() + L"." + user_sid();
}
std::wstring session_name(const std::string& identifier, const wchar_t* what) {
  return L"Local\\" + wide(identifier) + L"." + user_sid() + L"." + what + L"." + session();
}

bool system_has_private_namespaces() {
  HANDLE boundary = CreateBoundaryDescriptorW(L"orvane-test-probe", 0);
  if (boundary == nullptr) return false;
  DeleteBoundaryDescriptor(boundary);
  return true;
}

// Security attributes from SDDL, kept for the test's length.
struct Security {
  explicit Security(const wchar_t* sddl) {
    ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                         nullptr);
    attributes = {sizeof attributes, descriptor, FALSE};
  }
  ~Security() { LocalFree(descriptor); }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SECURITY_ATTRIBUTES attributes{};
};

TEST_F(SingleInstanceTest, a_trickling_client_blocks_nothing) {
  auto first = start_first();

  // Connects, announces a message of 1000 bytes and writes a byte of it now and then.
  const auto name = orvane::shell::running_copy_pipe(id_);
  ASSERT_TRUE(name) << "the running copy published no pipe";
  HANDLE pipe = CreateFileW(name->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            0, nullptr);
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

  expect_hand_over(*first, {id_, "after"});  // first ends although the trickler is connected
  stop = true;
  trickler.join();
  CloseHandle(pipe);
}

TEST_F(SingleInstanceTest, a_pipe_of_a_name_it_could_have_taken_stops_nothing) {
  // Made first, as another account could, open to everyone.
  Security everyone(L"D:P(A;;GA;;;WD)");
  HANDLE squatter =
      CreateNamedPipeW(guessable_pipe(id_).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                       PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, &everyone.attributes);
  ASSERT_NE(squatter, INVALID_HANDLE_VALUE) << "error " << GetLastError();

  auto first = start_first();
  expect_hand_over(*first, {id_, "after"});
  CloseHandle(squatter);
}

TEST_F(SingleInstanceTest, names_in_the_sessions_namespace_taken_first_stop_nothing) {
  if (!system_has_private_namespaces()) GTEST_SKIP() << "no private namespaces here (Wine)";
  // Made first, as another account could, and letting nobody in: the client's names are in a
  // namespace of its user's, where no other account can make one.
  Security nobody(L"D:P");
  HANDLE mutex = CreateMutexW(&nobody.attributes, TRUE, session_name(id_, L"instance").c_str());
  ASSERT_NE(mutex, nullptr) << "error " << GetLastError();
  HANDLE record = CreateFileMappingW(INVALID_HANDLE_VALUE, &nobody.attributes, PAGE_READWRITE, 0,
                                     4096, session_name(id_, L"pipe").c_str());
  ASSERT_NE(record, nullptr) << "error " << GetLastError();

  auto first = start_first();
  expect_hand_over(*first, {id_, "after"});
  CloseHandle(record);
  CloseHandle(mutex);
}

TEST_F(SingleInstanceTest, a_record_of_the_pipe_made_by_someone_else_gets_no_launch) {
  // Where there is a private namespace, no one else can make the record.
  if (system_has_private_namespaces()) GTEST_SKIP() << "the record is in a private namespace";
  // Made first, as another user could: a pipe and a record naming it, owned by the local system
  // account and open to everyone.
  Security system_owned(L"O:SYD:(A;;GA;;;WD)");
  const std::wstring pipe = L"\\\\.\\pipe\\" + wide(id_) + L".stranger";
  HANDLE squatter =
      CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                       PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, &system_owned.attributes);
  ASSERT_NE(squatter, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  HANDLE record = CreateFileMappingW(INVALID_HANDLE_VALUE, &system_owned.attributes, PAGE_READWRITE,
                                     0, 4096, session_name(id_, L"pipe").c_str());
  ASSERT_NE(record, nullptr) << "error " << GetLastError();
  auto* published = static_cast<unsigned char*>(MapViewOfFile(record, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(published, nullptr);
  std::wmemcpy(reinterpret_cast<wchar_t*>(published + sizeof(LONG)), pipe.c_str(), pipe.size() + 1);
  *reinterpret_cast<LONG*>(published) = 1;

  // The first copy runs all the same; a later one finds no running copy it can trust and says so
  // rather than hand its launch to the stranger.
  auto first = start_first();
  auto second = start({id_, "secret"});
  EXPECT_EQ(second->exit_status(15s), 101);
  // Whatever connected wrote nothing: reading finds the pipe empty and its client gone.
  char received[64];
  DWORD got = 0;
  EXPECT_FALSE(ReadFile(squatter, received, sizeof received, &got, nullptr) && got > 0)
      << "the launch reached the stranger's pipe";
  UnmapViewOfFile(published);
  CloseHandle(record);
  CloseHandle(squatter);
}

TEST_F(SingleInstanceTest, a_missing_temporary_folder_stops_nothing) {
  const auto gone = dir_.path() / "gone";
  orvane::testing::ScopedEnv temp("TEMP", gone.string());
  orvane::testing::ScopedEnv tmp("TMP", gone.string());
  auto first = start_first();
}

}  // namespace
