// What the double checks of its caller, and what it records for the tests: every call comes on the
// UI thread, after creation and before Close; references handed out are counted; the settings,
// filters, bounds and visibility the client puts are written, one JSON line each, to the file
// named by ORVANE_RUNTIME_RECORD.
#pragma once

#include <atomic>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/win32/webview2.hpp"

namespace runtime_double {

using nlohmann::json;

// Appends one line ({"event": event, ...fields}) to the record; nothing when no record is asked.
void record(const char* event, json fields = json::object());

// A breach of the runtime's contract by the client, named by the call it made.
void violation(const std::string& call, const std::string& what);

// The UI thread: the one that created the environment.
void set_ui_thread();
// Checks a call made on an object of the web view: on the UI thread, and before Close unless the
// object outlives it (the environment does).
void check_call(const char* call, bool after_close_allowed = false);
// A method the client has no business calling: recorded, and E_NOTIMPL.
HRESULT unimplemented(const char* call);

// Whether the controller has been closed.
bool closed();
void mark_closed();

// Every COM object the double hands out. Its count is the references the client holds (and, for
// the length of an Invoke, the one the double lends it): objects are never freed before the DLL
// unloads, so a Release too many is reported instead of freeing memory still in use.
class Counted {
 public:
  explicit Counted(const char* name);
  virtual ~Counted() = default;
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

  ULONG add_ref() { return static_cast<ULONG>(++count_); }
  ULONG release();
  long count() const { return count_; }
  const char* name() const { return name_; }

 private:
  const char* name_;
  std::atomic<long> count_{0};
};

// Writes {"event": "references", "when": when, "left": [{"object", "count"}...]}; names each object
// the client still holds.
void report_references(const char* when);

template <class Interface>
class Defaults;

// Implements IUnknown over Counted for Interface (whose IID is iid); the methods the double does
// not override answer E_NOTIMPL.
template <class Interface, const IID& iid>
class Object : public Defaults<Interface>, public Counted {
 public:
  explicit Object(const char* name) : Counted(name) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID asked, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(asked, IID_IUnknown) || IsEqualIID(asked, iid)) {
      *out = static_cast<Interface*>(this);
      add_ref();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }

  // A new reference for an [out] parameter.
  Interface* hand_out() {
    add_ref();
    return static_cast<Interface*>(this);
  }
};

}  // namespace runtime_double
