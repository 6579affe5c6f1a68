// The checks of the double's caller and the record the tests read: calls, references, the end.
#include "runtime/contract.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace runtime_double {
namespace {

std::mutex record_lock;
std::FILE* record_file = nullptr;
bool record_opened = false;
DWORD ui_thread = 0;
bool is_closed = false;

// Objects live until the DLL unloads; the list is only read and appended to on the UI thread.
std::vector<Counted*>& objects() {
  static auto* all = new std::vector<Counted*>;
  return *all;
}

std::FILE* open_record() {
  if (record_opened) return record_file;
  record_opened = true;
  const char* name = std::getenv("ORVANE_RUNTIME_RECORD");
  if (name == nullptr || *name == '\0') return nullptr;
  // A Linux path given to a Windows program: Wine shows the root as Z:.
  std::string path = name;
  if (path.front() == '/') path = "Z:" + path;
  record_file = std::fopen(path.c_str(), "ab");
  return record_file;
}

}  // namespace

void record(const char* event, json fields) {
  std::lock_guard guard(record_lock);
  std::FILE* file = open_record();
  if (file == nullptr) return;
  json line = {{"event", event}};
  line.update(fields);
  const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
}

void violation(const std::string& call, const std::string& what) {
  std::fprintf(stderr, "runtime double: %s: %s\n", call.c_str(), what.c_str());
  record("violation", {{"call", call}, {"what", what}});
}

void set_ui_thread() {
  ui_thread = GetCurrentThreadId();
}

void check_call(const char* call, bool after_close_allowed) {
  if (GetCurrentThreadId() != ui_thread) violation(call, "called off the UI thread");
  if (is_closed && !after_close_allowed) violation(call, "called after Close");
}

HRESULT unimplemented(const char* call) {
  check_call(call, true);
  record("unimplemented", {{"call", call}});
  return E_NOTIMPL;
}

bool closed() {
  return is_closed;
}

void mark_closed() {
  is_closed = true;
}

Counted::Counted(const char* name) : name_(name) {
  objects().push_back(this);
}

ULONG Counted::release() {
  long left = --count_;
  if (left < 0) {
    ++count_;
    violation(std::string(name_) + "::Release", "released more often than it was referenced");
    return 0;
  }
  return static_cast<ULONG>(left);
}

void report_references(const char* when) {
  json left = json::array();
  for (const Counted* object : objects()) {
    if (object->count() > 0)
      left.push_back({{"object", object->name()}, {"count", object->count()}});
  }
  record("references", {{"when", when}, {"left", left}});
}

}  // namespace runtime_double
