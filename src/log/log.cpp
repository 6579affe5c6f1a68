// The support log: records made into lines on the caller's thread, queued, and appended to the
// file by one writer thread that sleeps while there is nothing to write.
#include "log/log.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "log/file.hpp"
#include "os/file.hpp"
#include "os/utf8.hpp"

namespace orvane::log {

namespace {

// A longer message is cut: one line stays readable, and a record never costs much.
constexpr std::size_t max_message_bytes = 2048;

bool is_space_or_control(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b <= 0x20 || b == 0x7f;
}

// Where an address written inside a sentence ends ("… for url (https://host/path)").
bool ends_address(char c) {
  return is_space_or_control(c) ||
         std::string_view("\"'<>()[]{}|\\^`").find(c) != std::string_view::npos;
}

// The authority of the address that starts at from: up to the path, query or fragment.
std::size_t authority_end(std::string_view text, std::size_t from) {
  while (from < text.size() && !is_space_or_control(text[from]) &&
         std::string_view("/?#").find(text[from]) == std::string_view::npos)
    ++from;
  return from;
}

// Every "scheme://" address in text without its user and password, query and fragment.
std::string without_address_secrets(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t mark = text.find("://"); mark != std::string_view::npos;
       mark = text.find("://", copied)) {
    const std::size_t start = mark + 3;
    std::size_t host = start;
    if (auto at = text.substr(start, authority_end(text, start) - start).rfind('@');
        at != std::string_view::npos)
      host = start + at + 1;
    std::size_t end = host;
    while (end < text.size() && !ends_address(text[end])) ++end;
    std::string_view kept = text.substr(host, end - host);
    kept = kept.substr(0, kept.find_first_of("?#"));
    out.append(text.substr(copied, start - copied));
    out.append(kept);
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
}

void append_hex(std::string& out, unsigned char byte) {
  static constexpr char digits[] = "0123456789abcdef";
  out += "\\x";
  out += digits[byte >> 4];
  out += digits[byte & 0xF];
}

// One line of valid UTF-8: control characters (C1 and the Unicode line separators included) and
// bytes that are not UTF-8 escaped. Backslashes stay as they are, so that a Windows path reads as
// the user knows it.
void append_escaped(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20 || c == 0x7f)
            append_hex(out, c);
          else
            out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    const std::string_view sequence = text.substr(i, length);
    if (length == 1 || sequence.size() != length || !os::is_valid_utf8(sequence)) {
      append_hex(out, c);
      ++i;
      continue;
    }
    const auto second = static_cast<unsigned char>(sequence[1]);
    const bool c1_control = c == 0xC2 && second < 0xA0;
    const bool line_separator =
        c == 0xE2 && second == 0x80 && (sequence[2] == '\xA8' || sequence[2] == '\xA9');
    if (c1_control || line_separator) {
      for (char b : sequence) append_hex(out, static_cast<unsigned char>(b));
    } else {
      out.append(sequence);
    }
    i += length;
  }
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::debug:
      return "DEBUG";
    case Level::info:
      return "INFO ";
    case Level::warn:
      return "WARN ";
    case Level::error:
      return "ERROR";
  }
  return "INFO ";
}

std::int64_t now_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// What the callers and the writer share. Never destroyed: a record may be made by a thread that
// outlives the end of main.
struct Shared {
  std::mutex control;  // open() and close(), one at a time
  std::thread writer;  // under control

  std::atomic<bool> accepting = false;  // checked first, so that a closed log costs nothing
  std::atomic<bool> debug = false;
  std::mutex lock;
  std::condition_variable wake;
  std::vector<std::string> queue;  // under lock
  std::uint64_t dropped = 0;       // under lock
  bool stopping = false;           // under lock
  std::size_t max_queued = 0;      // under lock
};

Shared& shared() {
  static Shared* const instance = new Shared;
  return *instance;
}

// A log that cannot be written says so once on standard error, and is off until opened again.
void report_failure(const std::filesystem::path& path, const std::string& why) {
  std::fprintf(stderr, "orvane: the support log is off: %s: %s\n", path.string().c_str(),
               why.c_str());
}

// The file, rotated when it would grow past its bound. Another copy of the client may append to
// the same file for a moment (a launch that hands over): its size is read anew for each batch.
class LogFile {
 public:
  explicit LogFile(const Options& options)
      : path_(options.folder / file_name),
        older_(options.folder / (std::string(file_name) + ".1")),
        max_bytes_(options.max_bytes) {}

  const std::filesystem::path& path() const { return path_; }

  std::expected<void, std::string> open(const std::filesystem::path& folder) {
    if (!os::create_private_folder(folder))
      return std::unexpected(std::string("its folder cannot be made"));
    auto file = open_for_append(path_);
    if (!file) return std::unexpected(os::to_string(file.error()));
    file_ = std::move(*file);
    return {};
  }

  std::expected<void, std::string> append(const std::vector<std::string>& lines) {
    auto size = size_of(file_);
    if (!size) return std::unexpected(os::to_string(size.error()));
    std::string pending;
    for (const std::string& line : lines) {
      if (*size + pending.size() + line.size() > max_bytes_ && *size + pending.size() > 0) {
        if (auto ok = write(pending); !ok) return ok;
        if (auto ok = rotate(); !ok) return ok;
        *size = 0;
        pending.clear();
      }
      pending += line;
    }
    if (auto ok = write(pending); !ok) return ok;
    return {};
  }

 private:
  std::expected<void, std::string> write(std::string_view bytes) {
    if (bytes.empty()) return {};
    if (auto written = os::write_all(file_, bytes); !written)
      return std::unexpected(os::to_string(written.error()));
    return {};
  }

  std::expected<void, std::string> rotate() {
    file_ = os::File();  // closed first: Windows renames no file this process holds open
    if (auto moved = replace_with(path_, older_); !moved)
      return std::unexpected(os::to_string(moved.error()));
    auto file = open_for_append(path_);
    if (!file) return std::unexpected(os::to_string(file.error()));
    file_ = std::move(*file);
    return {};
  }

  std::filesystem::path path_;
  std::filesystem::path older_;
  std::uint64_t max_bytes_;
  os::File file_;
};

void turn_off(Shared& s) {
  s.accepting = false;
  std::lock_guard guard(s.lock);
  s.queue.clear();
  s.dropped = 0;
}

void run_writer(Shared& s, const Options& options) {
  LogFile file(options);
  if (auto opened = file.open(options.folder); !opened) {
    turn_off(s);
    report_failure(file.path(), opened.error());
    return;
  }
  std::vector<std::string> batch;
  std::unique_lock lock(s.lock);
  for (;;) {
    s.wake.wait(lock, [&] { return !s.queue.empty() || s.dropped != 0 || s.stopping; });
    if (s.queue.empty() && s.dropped == 0) return;  // stopping, and everything written
    batch.swap(s.queue);
    const std::uint64_t dropped = std::exchange(s.dropped, 0);
    lock.unlock();
    if (dropped != 0) {
      batch.push_back(format_line(now_millis(), Level::warn, "log",
                                  std::to_string(dropped) + " lines dropped") +
                      '\n');
    }
    auto written = file.append(batch);
    batch.clear();
    if (!written) {
      turn_off(s);
      report_failure(file.path(), written.error());
      return;
    }
    lock.lock();
  }
}

void close_locked(Shared& s) {
  s.accepting = false;
  {
    std::lock_guard guard(s.lock);
    s.stopping = true;
  }
  s.wake.notify_one();
  if (s.writer.joinable()) s.writer.join();
}

}  // namespace

std::string format_line(std::int64_t unix_millis, Level level, std::string_view area,
                        std::string_view message) {
  using namespace std::chrono;
  const sys_time<milliseconds> time{milliseconds(unix_millis)};
  const auto day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss clock(time - day);
  char stamp[32];
  std::snprintf(
      stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ ", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
      static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));

  std::string_view text = message;
  const bool cut = text.size() > max_message_bytes;
  if (cut) {
    std::size_t end = max_message_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text = text.substr(0, end);
  }

  std::string line(stamp);
  line.reserve(line.size() + 16 + text.size());
  line += level_name(level);
  line += ' ';
  const std::size_t area_start = line.size();
  append_escaped(line, area);
  if (line.size() - area_start < 9) line.append(9 - (line.size() - area_start), ' ');
  line += ' ';
  append_escaped(line, without_address_secrets(text));
  if (cut) line += "…";
  return line;
}

void write(Level level, std::string_view area, std::string_view message) {
  Shared& s = shared();
  if (!s.accepting.load(std::memory_order_relaxed)) return;
  if (level == Level::debug && !s.debug.load(std::memory_order_relaxed)) return;
  std::string line = format_line(now_millis(), level, area, message);
  line += '\n';
  {
    std::lock_guard guard(s.lock);
    if (!s.accepting || s.stopping) return;
    if (s.queue.size() >= s.max_queued) {
      ++s.dropped;
      return;
    }
    s.queue.push_back(std::move(line));
  }
  s.wake.notify_one();
}

bool debug_enabled() {
  const Shared& s = shared();
  return s.accepting.load(std::memory_order_relaxed) && s.debug.load(std::memory_order_relaxed);
}

void open(const Options& options) {
  Shared& s = shared();
  std::lock_guard control(s.control);
  close_locked(s);
  {
    std::lock_guard guard(s.lock);
    s.queue.clear();
    s.dropped = 0;
    s.stopping = false;
    s.max_queued = options.max_queued == 0 ? 1 : options.max_queued;
  }
  s.debug = options.debug;
  s.accepting = true;
  try {
    s.writer = std::thread([&s, options] { run_writer(s, options); });
  } catch (const std::system_error& e) {
    turn_off(s);
    report_failure(options.folder / file_name, e.what());
  }
}

void close() {
  Shared& s = shared();
  std::lock_guard control(s.control);
  close_locked(s);
}

std::string host_of(std::string_view url) {
  const std::size_t mark = url.find("://");
  if (mark == std::string_view::npos) return {};
  const std::size_t start = mark + 3;
  std::string_view authority = url.substr(start, authority_end(url, start) - start);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return std::string(authority);
}

std::string path_of(std::string_view url) {
  const std::size_t mark = url.find("://");
  if (mark == std::string_view::npos) return "/";
  std::string_view rest = url.substr(authority_end(url, mark + 3));
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty() || rest.front() != '/') return "/";
  return std::string(rest);
}

}  // namespace orvane::log
