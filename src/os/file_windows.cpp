// Files on Windows. Paths are wide; errors are the system's codes and messages.
#include <windows.h>

#include <cstdio>
#include <random>
#include <system_error>
#include <utility>

#include "os/file.hpp"
#include "os/wide_windows.hpp"

namespace orvane::os {

namespace {

HANDLE handle_of(const File& file) {
  return reinterpret_cast<HANDLE>(file.native());
}

File adopt(HANDLE handle) {
  // Only INVALID_HANDLE_VALUE, which CreateFileW returns on failure, is turned into the empty
  // File; a null handle would count as open.
  return File(handle == INVALID_HANDLE_VALUE ? File::invalid
                                             : reinterpret_cast<std::intptr_t>(handle));
}

// Temporaries are the target's name, a dot and six characters.
constexpr std::size_t temp_tail = 6;

bool is_temp_name(const std::wstring& name, const std::wstring& target) {
  // Equal length is checked first, which keeps the index of the dot in range. For target "state",
  // 5 + 1 + 6 = 12 characters are needed, so "state.a1B2c3" matches and "state.json" does not. The
  // comparison is case-sensitive.
  if (name.size() != target.size() + 1 + temp_tail || name.compare(0, target.size(), target) != 0 ||
      name[target.size()] != L'.')
    return false;
  for (wchar_t c : name.substr(target.size() + 1))
    if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9')))
      return false;
  return true;
}

std::wstring temp_name_for(const std::filesystem::path& path) {
  static constexpr wchar_t letters[] =
      L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::wstring name = path.wstring() + L".";
  // 62 is 26 + 26 + 10, the letters without their terminating null. Names are random, not
  // reserved: the caller has to create the file in a way that fails when the name is taken.
  for (std::size_t i = 0; i < temp_tail; ++i) name += letters[random() % 62];
  return name;
}

}  // namespace

Error last_error(const char* call) {
  // Has to be called before any other system call on this thread, which could replace the code.
  return Error{call, static_cast<int>(GetLastError())};
}

// The standard library reports some failures with the C runtime's errno values (the generic
// category) and others with the system's codes: the errno values read as the codes they stand for.
Error from_error_code(const char* call, const std::error_code& code) {
  // Codes of the system category are already what Error holds and need no translation.
  if (code.category() == std::system_category()) return Error{call, code.value()};
  static constexpr struct {
    std::errc errno_value;
    DWORD system_code;
  } same[] = {
      {std::errc::no_such_file_or_directory, ERROR_FILE_NOT_FOUND},
      {std::errc::permission_denied, ERROR_ACCESS_DENIED},
      {std::errc::file_exists, ERROR_FILE_EXISTS},
      {std::errc::no_space_on_device, ERROR_DISK_FULL},
      {std::errc::not_a_directory, ERROR_DIRECTORY},
      {std::errc::directory_not_empty, ERROR_DIR_NOT_EMPTY},
      {std::errc::filename_too_long, ERROR_FILENAME_EXCED_RANGE},
      {std::errc::invalid_argument, ERROR_INVALID_PARAMETER},
      {std::errc::read_only_file_system, ERROR_WRITE_PROTECT},
      {std::errc::device_or_resource_busy, ERROR_BUSY},
      {std::errc::too_many_files_open, ERROR_TOO_MANY_OPEN_FILES},
      {std::errc::not_enough_memory, ERROR_NOT_ENOUGH_MEMORY},
      {std::errc::cross_device_link, ERROR_NOT_SAME_DEVICE},
      {std::errc::io_error, ERROR_GEN_FAILURE},
  };
  // Comparing with a std::errc goes by meaning: a generic ENOENT equals no_such_file_or_directory
  // and becomes ERROR_FILE_NOT_FOUND.
  for (const auto& pair : same)
    if (code == pair.errno_value) return Error{call, static_cast<int>(pair.system_code)};
  // With no counterpart in the table the errno value is kept and flagged, so that to_string looks
  // it up among the C runtime's messages. Read as a system code, the same number would name an
  // unrelated error.
  return Error{call, code.value(), true};
}

std::string to_string(const Error& error) {
  if (error.c_runtime) {
    return std::generic_category().message(error.code) + " (os error " +
           std::to_string(error.code) + ")";
  }
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
  // pointer, hence LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 as they are,
  // since no arguments are passed for them.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error.code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length > 0 ? std::wstring(text, length) : L"Unknown error";
  if (text) LocalFree(text);
  // System messages end in a line break, which would split the text before the code: "Access is
  // denied.\r\n" becomes "Access is denied. (os error 5)".
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
    message.pop_back();
  return narrow(message) + " (os error " + std::to_string(error.code) + ")";
}

File::File(File&& other) noexcept : native_(std::exchange(other.native_, invalid)) {}

File& File::operator=(File&& other) noexcept {
  // Whatever this object held is closed by other's destructor. replace_file relies on this:
  // assigning a fresh File() closes the handle at that statement.
  std::swap(native_, other.native_);
  return *this;
}

File::~File() {
  if (native_ != invalid) CloseHandle(handle_of(*this));
}

std::expected<File, Error> create_file(const std::filesystem::path& path) {
  // Share mode 0 keeps other openers out for as long as the returned File lives.
  File file = adopt(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(last_error("CreateFileW"));
  return file;
}

std::expected<void, Error> write_all(const File& file, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit length, so one call is capped at 1 GiB (1 << 30); 3 GiB takes at
    // least three rounds.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle_of(file), bytes.data(), chunk, &written, nullptr))
      return std::unexpected(last_error("WriteFile"));
    bytes.remove_prefix(written);
  }
  return {};
}

std::expected<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path,
                                                          std::uint64_t max_bytes) {
  // Backup semantics lets a folder open too, so that it is told apart from a locked file.
  File file = adopt(CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) {
    DWORD error = GetLastError();
    // The second code means that a folder on the way is absent; that counts as missing too.
    bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return std::unexpected(missing ? ReadFailure::missing : ReadFailure::io);
  }
  BY_HANDLE_FILE_INFORMATION info;
  // The type is asked first, so a pipe or console is turned away before disk information is
  // requested. A disk file whose information cannot be had is reported as not_a_file as well.
  if (GetFileType(handle_of(file)) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(handle_of(file), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return std::unexpected(ReadFailure::not_a_file);
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. High
  // 1 and low 5 give 4294967301.
  std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  if (size > max_bytes) return std::unexpected(ReadFailure::too_large);

  // One byte more than the reported size, so that an unchanged file leaves room for the read that
  // returns nothing and ends the loop.
  std::string content(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) {
      if (filled > max_bytes) return std::unexpected(ReadFailure::too_large);
      // Reached when the file grew after its size was taken. From 10 reported bytes and a cap of
      // 1000 the buffer goes 11, 86, 236, 536, 1001; the last step is cut to the cap plus one,
      // enough to show that the cap is exceeded.
      content.resize(std::min<std::uint64_t>(max_bytes + 1, content.size() * 2 + 64));
    }
    DWORD got = 0;
    if (!ReadFile(handle_of(file), content.data() + filled,
                  static_cast<DWORD>(content.size() - filled), &got, nullptr))
      return std::unexpected(ReadFailure::io);
    if (got == 0) break;
    filled += got;
  }
  if (filled > max_bytes) return std::unexpected(ReadFailure::too_large);
  content.resize(filled);
  return content;
}

std::expected<void, Error> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                        Permissions) {
  // The folder's inherited rights apply: a user's application-data folder is private already.
  std::wstring temp;
  File file;
  for (int attempt = 0; attempt < 16 && !file; ++attempt) {
    temp = temp_name_for(path);
    file = adopt(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    // Only a name collision is worth another try with new letters; other errors would repeat. The
    // assignment above closes nothing, because file was empty, so the error code is still
    // CreateFileW's, here and after the loop.
    if (!file && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (!file) return std::unexpected(last_error("CreateFileW"));
  auto fail = [&](Error error) {
    // The handle was opened without sharing, so the temporary cannot be deleted until it is
    // closed. The error passed in was captured before these calls.
    file = File();
    DeleteFileW(temp.c_str());
    return std::unexpected(error);
  };
  if (auto written = write_all(file, bytes); !written) return fail(written.error());
  if (!FlushFileBuffers(handle_of(file))) return fail(last_error("FlushFileBuffers"));
  // Closed before the move for the same reason: an unshared open handle would make the rename
  // fail.
  file = File();
  // Without a flag that allows copying, a move to another volume fails instead of turning into a
  // copy that readers could see half done. Write-through makes the call wait until the move is on
  // disk.
  if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail(last_error("MoveFileExW"));
  return {};
}

bool create_private_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  // The result is not used: it is also false for a folder that already exists, so the check below
  // gives the answer.
  std::filesystem::create_directories(folder, ignored);
  return std::filesystem::is_directory(folder, ignored);
}

bool remove_file(const std::filesystem::path& path) {
  return DeleteFileW(path.c_str()) != 0;
}

void remove_stale_temporaries(const std::filesystem::path& path) {
  const std::wstring target = path.filename().wstring();
  std::error_code ec;
  std::filesystem::directory_iterator it(path.parent_path(), ec), end;
  // A folder that cannot be opened sets ec and nothing is removed; a failed step ends the scan.
  // Names a running replace_file has just created match as well, so the two must not overlap on
  // one path.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (is_temp_name(it->path().filename().wstring(), target) && it->is_regular_file(type_ec))
      DeleteFileW(it->path().c_str());
  }
}

}  // namespace orvane::os
