// Files: a descriptor that closes itself, bounded whole-file reads, atomic replacement.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "os/error.hpp"

namespace orvane::os {

// Owns one open descriptor (a handle on Windows) and closes it.
class File {
 public:
  File() = default;
  explicit File(std::intptr_t native) : native_(native) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  std::intptr_t native() const { return native_; }
  // Gives up ownership: the caller closes it.
  std::intptr_t release() { return std::exchange(native_, invalid); }
  explicit operator bool() const { return native_ != invalid; }

  static constexpr std::intptr_t invalid = -1;

 private:
  std::intptr_t native_ = invalid;
};

// A new file for writing, or an existing one emptied; private to the owner where the system has
// such modes.
std::expected<File, Error> create_file(const std::filesystem::path& path);

// Writes every byte, resuming after interruptions and short writes.
std::expected<void, Error> write_all(const File& file, std::string_view bytes);

enum class ReadFailure {
  missing,     // nothing at the path
  not_a_file,  // a folder, a device, a pipe, a socket: never opened for reading
  too_large,   // more than max_bytes
  io,          // the system refused or the read failed
};

// The whole content of a regular file of at most max_bytes. Never blocks on a pipe or device and
// never reads more than max_bytes + 1 bytes.
std::expected<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path,
                                                          std::uint64_t max_bytes);

enum class Permissions {
  owner_only,      // readable and writable by the owner alone
  same_as_target,  // as the file being replaced (which must exist)
};

// Replaces path with bytes so that a reader sees either the old file or the whole new one: a new
// file beside it, flushed, renamed over it, then the folder flushed. A failure leaves the old file
// untouched and no temporary behind.
std::expected<void, Error> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                        Permissions permissions);

// Creates folder and any missing parents; the last one private to the owner where the system has
// such modes. An existing folder keeps its mode. False when it does not exist afterwards.
bool create_private_folder(const std::filesystem::path& folder);

// Deletes a file. False when nothing was deleted (absent included).
bool remove_file(const std::filesystem::path& path);

// Removes what replace_file may have left beside path when the process died mid-write.
void remove_stale_temporaries(const std::filesystem::path& path);

}  // namespace orvane::os
