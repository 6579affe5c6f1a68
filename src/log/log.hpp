// The support log: one line per event in a bounded file of the user's, for support staff to read.
// Callers hand it only what may be read by anyone the user sends it to: texts shown to the user,
// hosts, versions, sizes, statuses; never a token, a password, a header or a body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::log {

enum class Level { debug, info, warn, error };

// Records one event, stamped with the current UTC time. Any thread; never waits on the disk and
// never fails: the record is dropped before open(), after close(), when its level is not kept,
// when the log could not be written, and when too many wait for the writer (those are counted
// and the count written later). area names the part of the client ("update"); the message is one
// line: control characters are escaped, an address loses its user, query and fragment, and a
// message past a few kilobytes is cut.
void write(Level level, std::string_view area, std::string_view message);

inline void debug(std::string_view area, std::string_view message) {
  write(Level::debug, area, message);
}
inline void info(std::string_view area, std::string_view message) {
  write(Level::info, area, message);
}
inline void warn(std::string_view area, std::string_view message) {
  write(Level::warn, area, message);
}
inline void error(std::string_view area, std::string_view message) {
  write(Level::error, area, message);
}

// Whether debug records are kept: a caller skips building them when not.
bool debug_enabled();

struct Options {
  std::filesystem::path folder;  // holds the file; created, private to the owner, when missing
  bool debug = false;            // keep debug records too
  // Past this size the file becomes file_name.1 (replacing an older one) and a new one begins.
  std::uint64_t max_bytes = std::uint64_t{1} << 20;
  // Records waiting for the writer; more are dropped and counted.
  std::size_t max_queued = 1024;
};

// Starts the log: records are kept from now on and written by a thread of its own, which makes
// the folder and opens the file (appending) on its first record. When either fails, or a write
// does, the log turns itself off, says so once on standard error, and changes nothing else. A
// log that is open is closed first.
void open(const Options& options);

// Writes what was recorded before it, stops the writer thread and closes the file. Records made
// later are dropped until the next open(). Any thread but the writer's; a log that is not open is
// left as it is.
void close();

inline constexpr std::string_view file_name = "orvane.log";

// What a record may name of an address: the host and port, without a user or password
// ("platform.example:8443"); empty when text is not an absolute address.
std::string host_of(std::string_view url);
// The path alone, without the query or fragment ("/api/client/manifest"); "/" when it has none.
std::string path_of(std::string_view url);

// The line a record becomes, without its ending: "2026-12-17T21:30:00.123Z INFO  update    text"
// (UTC to the millisecond, the level and the area padded, then the message as write() makes it).
std::string format_line(std::int64_t unix_millis, Level level, std::string_view area,
                        std::string_view message);

}  // namespace orvane::log
