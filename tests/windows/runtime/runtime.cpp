// A double of the Edge web view's runtime for the Windows program's tests under Wine: a
// WebView2Loader.dll whose environment, controller and web view forward to a real Chromium through
// the DevTools relay (devtools_relay.js). Completions and events reach the client from its UI
// thread's message loop, as the runtime's would; what the client puts and every breach of the
// contract are recorded (contract.hpp). One environment and one controller per process, which is
// all the client makes.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "runtime/channel.hpp"
#include "runtime/contract.hpp"
#include "runtime/defaults.hpp"

namespace runtime_double {
namespace {

// Client calls go out and relay messages come in, both on the UI thread. The exported create
// function connects the relay and posts the environment's completion; the environment then posts
// the one that makes the_view and the_controller, whose interface methods start with check_call.
// Relay messages enter through WebView::on_relay, which wraps the data in an arguments object,
// raises it through an Event and sends the handlers' decision back under the same id. Close drops
// the handlers and ends sending. Objects start at count zero and are never freed, so a decision
// can be read from the arguments after the handlers return.
std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// A null pointer becomes an empty string. The explicit wstring_view picks the other overload;
// passing text itself would call this one again without end.
std::string narrow(LPCWSTR text) {
  return text != nullptr ? narrow(std::wstring_view(text)) : std::string();
}

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  // The first call only measures. Given an explicit length, the API counts no terminator, so the
  // size fits the string exactly: the two UTF-8 bytes of "é" give 1, while a character outside the
  // basic plane gives 2, a surrogate pair.
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// An [out] value of a getter.
template <class T, class V>
HRESULT hand_value(V value, T* out) {
  if (out == nullptr) return E_POINTER;
  *out = static_cast<T>(value);
  return S_OK;
}

// A string for an [out] LPWSTR*: the caller frees it with CoTaskMemFree.
HRESULT hand_string(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  // The terminator is copied too, so "GET" takes (3 + 1) * 2 = 8 bytes.
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::copy(text.c_str(), text.c_str() + text.size() + 1, *out);
  return S_OK;
}

// Turns each three bytes into four digits of six bits. "Man" is 4D 61 6E, which splits into 19,
// 22, 5 and 46 and gives "TWFu"; the shorter tails are padded, so "Ma" gives "TWE=" and "M" gives
// "TQ==".
std::string base64(const std::string& bytes) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // The test is written as i + 2 < size because size - 2 would wrap round to a huge number for
  // inputs of fewer than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts matter where char is signed: a byte from 0x80 up would otherwise widen to a
    // negative number, spill ones over the upper bits and push the digit index out of the table.
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {digits[n >> 18], digits[(n >> 12) & 63], digits[(n >> 6) & 63], digits[n & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += {digits[n >> 18], digits[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned n =
        static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += {digits[n >> 18], digits[(n >> 12) & 63], digits[(n >> 6) & 63], '='};
  }
  return out;
}

// The handlers added for one event, in the order they were added.
template <class Handler>
class Event {
 public:
  // Takes a reference that remove or clear gives back. Tokens count up from 1 and are not reused
  // within one Event, so a zero-initialised token matches no handler.
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_INVALIDARG;
    handler->AddRef();
    token->value = ++last_token_;
    handlers_.emplace_back(token->value, handler);
    return S_OK;
  }

  // An unknown token, or one already removed, changes nothing and still answers S_OK.
  HRESULT remove(EventRegistrationToken token) {
    for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
      if (it->first == token.value) {
        it->second->Release();
        handlers_.erase(it);
        break;
      }
    }
    return S_OK;
  }

  template <class Sender, class Args>
  void raise(Sender* sender, Args* args) {
    // Handlers may add or remove handlers while they run, which would invalidate iterators into
    // handlers_, so the loop walks a copy. A handler removed midway is still invoked in this
    // round, and one added midway waits for the next event.
    auto current = handlers_;
    // All the references are taken before the first Invoke. If the first handler removes the
    // second, or calls Close, the second is still alive when its turn comes.
    for (auto& [token, handler] : current) handler->AddRef();
    for (auto& [token, handler] : current) {
      handler->Invoke(sender, args);
      handler->Release();
    }
  }

  void clear() {
    for (auto& [token, handler] : handlers_) handler->Release();
    handlers_.clear();
  }

 private:
  std::vector<std::pair<INT64, Handler*>> handlers_;
  INT64 last_token_ = 0;
};

// Event arguments are the client's to use while its handler runs; none of them is deferred.
class EventScope {
 public:
  // One way only: an arguments object serves a single event, and nothing sets ended_ back to
  // false.
  void end() { ended_ = true; }

 protected:
  // Records breaches without stopping the call, so a late put still changes the object. The two
  // checks are independent: a getter used after both the handler's return and Close leaves two
  // violations.
  void check_args(const char* call) const {
    check_call(call);
    if (ended_) violation(call, "called after its event handler returned (no deferral taken)");
  }

 private:
  bool ended_ = false;
};

// Holds what the client answers a request with. The client gets it from CreateWebResourceResponse
// with one reference; put_Response adds another, which web_resource_requested gives back once the
// answer is sent.
class WebResourceResponse final
    : public Object<ICoreWebView2WebResourceResponse, IID_ICoreWebView2WebResourceResponse> {
 public:
  WebResourceResponse(IStream* content, int status, std::wstring reason, std::wstring headers)
      : Object("ICoreWebView2WebResourceResponse"),
        content_(content),
        status_(status),
        reason_(std::move(reason)),
        headers_(std::move(headers)) {
    // The client may release its own pointer to the stream as soon as the response is made, yet
    // the body is read only after the handlers return. A null stream is allowed and means an empty
    // body.
    if (content_ != nullptr) content_->AddRef();
  }

  // The body, read as the runtime reads it: from the stream's current position to its end.
  std::string read_body() {
    // Reading consumes the response: the stream is released and forgotten at the end, so a second
    // call returns an empty string.
    std::string body;
    if (content_ == nullptr) return body;
    char buffer[65536];
    for (;;) {
      ULONG got = 0;
      const HRESULT hr = content_->Read(buffer, sizeof buffer, &got);
      // Appended before the result is looked at, because a final short read can bring bytes along
      // with its status. got starts at 0, so a read that fails without setting it adds nothing.
      body.append(buffer, got);
      if (FAILED(hr)) {
        violation("IStream::Read", "the response's content failed to read");
        break;
      }
      // A stream may mark its end with S_FALSE or with S_OK and no bytes; either one ends the
      // loop.
      if (hr == S_FALSE || got == 0) break;
    }
    content_->Release();
    content_ = nullptr;
    return body;
  }

  int status() const { return status_; }
  const std::wstring& reason() const { return reason_; }
  const std::wstring& headers() const { return headers_; }

 private:
  IStream* content_;
  int status_;
  std::wstring reason_;
  std::wstring headers_;
};

// The request as the handler sees it. It has a validity of its own, which web_resource_requested
// ends separately, because lend ends only the arguments that point to it.
class WebResourceRequest final
    : public Object<ICoreWebView2WebResourceRequest, IID_ICoreWebView2WebResourceRequest>,
      public EventScope {
 public:
  WebResourceRequest(std::wstring uri, std::wstring method)
      : Object("ICoreWebView2WebResourceRequest"),
        uri_(std::move(uri)),
        method_(std::move(method)) {}

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    check_args("ICoreWebView2WebResourceRequest::get_Uri");
    return hand_string(uri_, uri);
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    check_args("ICoreWebView2WebResourceRequest::get_Method");
    return hand_string(method_, method);
  }

 private:
  std::wstring uri_;
  std::wstring method_;
};

// Carries a request to the handlers and their response back. The request is handed out with a new
// reference at each get_Request, so one the client keeps shows up in the references report.
class WebResourceRequestedArgs final
    : public Object<ICoreWebView2WebResourceRequestedEventArgs,
                    IID_ICoreWebView2WebResourceRequestedEventArgs>,
      public EventScope {
 public:
  WebResourceRequestedArgs(WebResourceRequest* request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : Object("ICoreWebView2WebResourceRequestedEventArgs"),
        request_(request),
        context_(context) {}

  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    check_args("ICoreWebView2WebResourceRequestedEventArgs::get_Request");
    if (request == nullptr) return E_POINTER;
    *request = request_->hand_out();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    check_args("ICoreWebView2WebResourceRequestedEventArgs::put_Response");
    auto* ours = dynamic_cast<WebResourceResponse*>(response);
    // dynamic_cast gives null both for a null response and for a foreign object, so the first test
    // tells them apart. Null is allowed and withdraws a response put earlier; a foreign object is
    // refused and leaves the earlier one in place.
    if (response != nullptr && ours == nullptr) {
      violation("ICoreWebView2WebResourceRequestedEventArgs::put_Response",
                "a response not made by CreateWebResourceResponse");
      return E_INVALIDARG;
    }
    // The new reference is taken before the old one is dropped, so putting the same response twice
    // never brings its count to zero in between.
    if (ours != nullptr) ours->add_ref();
    if (response_ != nullptr) response_->release();
    response_ = ours;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    check_args("ICoreWebView2WebResourceRequestedEventArgs::get_ResourceContext");
    return hand_value(context_, context);
  }

  // The response put, whose reference passes to the caller; none if the handler put none.
  WebResourceResponse* take_response() { return std::exchange(response_, nullptr); }

 private:
  WebResourceRequest* request_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  WebResourceResponse* response_ = nullptr;
};

// Used for top-level and frame navigations alike. The handlers of one event share the object, so a
// later put_Cancel overrides an earlier one, and with no put the navigation goes on.
class NavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgs,
                                                   IID_ICoreWebView2NavigationStartingEventArgs>,
                                     public EventScope {
 public:
  NavigationStartingArgs(std::wstring uri, bool user, bool redirected, UINT64 id)
      : Object("ICoreWebView2NavigationStartingEventArgs"),
        uri_(std::move(uri)),
        user_(user),
        redirected_(redirected),
        id_(id) {}

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    check_args("ICoreWebView2NavigationStartingEventArgs::get_Uri");
    return hand_string(uri_, uri);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    check_args("ICoreWebView2NavigationStartingEventArgs::get_IsUserInitiated");
    return hand_value(user_, user);
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override {
    check_args("ICoreWebView2NavigationStartingEventArgs::get_IsRedirected");
    return hand_value(redirected_, redirected);
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    check_args("ICoreWebView2NavigationStartingEventArgs::get_Cancel");
    return hand_value(cancel_, cancel);
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    check_args("ICoreWebView2NavigationStartingEventArgs::put_Cancel");
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    check_args("ICoreWebView2NavigationStartingEventArgs::get_NavigationId");
    return hand_value(id_, id);
  }

  // BOOL is an int, so any value but zero counts as true, not only TRUE.
  bool cancelled() const { return cancel_ != FALSE; }

 private:
  std::wstring uri_;
  BOOL user_;
  BOOL redirected_;
  UINT64 id_;
  BOOL cancel_ = FALSE;
};

// Tells the handler of a page's wish to open a window. Handled starts as FALSE, and that is also
// what the relay is told when no handler sets it.
class NewWindowRequestedArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs,
                                                   IID_ICoreWebView2NewWindowRequestedEventArgs>,
                                     public EventScope {
 public:
  NewWindowRequestedArgs(std::wstring uri, bool user)
      : Object("ICoreWebView2NewWindowRequestedEventArgs"), uri_(std::move(uri)), user_(user) {}

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    check_args("ICoreWebView2NewWindowRequestedEventArgs::get_Uri");
    return hand_string(uri_, uri);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    check_args("ICoreWebView2NewWindowRequestedEventArgs::put_Handled");
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    check_args("ICoreWebView2NewWindowRequestedEventArgs::get_Handled");
    return hand_value(handled_, handled);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    check_args("ICoreWebView2NewWindowRequestedEventArgs::get_IsUserInitiated");
    return hand_value(user_, user);
  }

  bool handled() const { return handled_ != FALSE; }

 private:
  std::wstring uri_;
  BOOL user_;
  BOOL handled_ = FALSE;
};

// The state starts as DEFAULT, so a handler that decides nothing is told apart from one that
// allows or denies.
class PermissionRequestedArgs final : public Object<ICoreWebView2PermissionRequestedEventArgs,
                                                    IID_ICoreWebView2PermissionRequestedEventArgs>,
                                      public EventScope {
 public:
  PermissionRequestedArgs(std::wstring uri, COREWEBVIEW2_PERMISSION_KIND kind, bool user)
      : Object("ICoreWebView2PermissionRequestedEventArgs"),
        uri_(std::move(uri)),
        kind_(kind),
        user_(user) {}

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    check_args("ICoreWebView2PermissionRequestedEventArgs::get_Uri");
    return hand_string(uri_, uri);
  }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
    check_args("ICoreWebView2PermissionRequestedEventArgs::get_PermissionKind");
    return hand_value(kind_, kind);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    check_args("ICoreWebView2PermissionRequestedEventArgs::get_IsUserInitiated");
    return hand_value(user_, user);
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override {
    check_args("ICoreWebView2PermissionRequestedEventArgs::get_State");
    return hand_value(state_, state);
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
    check_args("ICoreWebView2PermissionRequestedEventArgs::put_State");
    state_ = state;
    return S_OK;
  }

  COREWEBVIEW2_PERMISSION_STATE state() const { return state_; }

 private:
  std::wstring uri_;
  COREWEBVIEW2_PERMISSION_KIND kind_;
  BOOL user_;
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

// Holds a page's message in two forms: its JSON text, which is there for every message, and the
// plain string, which exists only if the page posted a string.
class WebMessageReceivedArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs,
                                                   IID_ICoreWebView2WebMessageReceivedEventArgs>,
                                     public EventScope {
 public:
  WebMessageReceivedArgs(std::wstring source, std::wstring json_text, bool is_string,
                         std::wstring string)
      : Object("ICoreWebView2WebMessageReceivedEventArgs"),
        source_(std::move(source)),
        json_(std::move(json_text)),
        is_string_(is_string),
        string_(std::move(string)) {}

  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    check_args("ICoreWebView2WebMessageReceivedEventArgs::get_Source");
    return hand_string(source_, source);
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json_text) override {
    check_args("ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson");
    return hand_string(json_, json_text);
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* string) override {
    check_args("ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString");
    // Checked here as well as in hand_string, because the branch for other kinds of message writes
    // through the pointer without going there.
    if (string == nullptr) return E_POINTER;
    if (!is_string_) {
      *string = nullptr;
      // A number or object posted by the page has no string form: the client gets a null pointer
      // and an error, and has to use get_WebMessageAsJson.
      return E_INVALIDARG;
    }
    return hand_string(string_, string);
  }

 private:
  std::wstring source_;
  std::wstring json_;
  bool is_string_;
  std::wstring string_;
};

// Reports which process ended. The relay sends this event no answer, so there is nothing to put.
class ProcessFailedArgs final
    : public Object<ICoreWebView2ProcessFailedEventArgs, IID_ICoreWebView2ProcessFailedEventArgs>,
      public EventScope {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : Object("ICoreWebView2ProcessFailedEventArgs"), kind_(kind) {}

  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    check_args("ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind");
    return hand_value(kind_, kind);
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// Lends the client a reference for the length of one event, then ends the arguments' validity.
template <class Args, class Raise>
void lend(Args* args, Raise raise) {
  // A new object has count 0, so it is 1 while the handlers run and falls back to 0 unless one of
  // them kept a reference. A kept one leaves the count at 1, and report_references then names the
  // object.
  args->add_ref();
  raise(args);
  // The end is marked before the loan is taken back. The object itself stays in memory, so callers
  // read cancelled(), handled() or state() from it after lend returns.
  args->end();
  args->release();
}

// Settings are recorded for the tests and go no further: none of them is sent to the relay, so
// they do not change how Chromium behaves.
class Settings final : public Object<ICoreWebView2Settings, IID_ICoreWebView2Settings> {
 public:
  Settings() : Object("ICoreWebView2Settings") {}

  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) override {
    return put("IsWebMessageEnabled", enabled);
  }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) override {
    return put("AreHostObjectsAllowed", allowed);
  }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) override {
    return put("AreDevToolsEnabled", enabled);
  }

 private:
  HRESULT put(const char* name, BOOL value) {
    // Rebuilds the method's full name, such as ICoreWebView2Settings::put_AreDevToolsEnabled. The
    // temporary string lives until the call ends, which is long enough for the pointer from c_str.
    check_call((std::string("ICoreWebView2Settings::put_") + name).c_str());
    record("setting", {{"name", name}, {"value", value != FALSE}});
    return S_OK;
  }
};

class WebView;
class Controller;

// Both are null until the controller's completion runs and are set in that one task, so whoever
// finds the_view set on a later message can rely on the_controller too. Neither is reset, not even
// by Close.
WebView* the_view = nullptr;
Controller* the_controller = nullptr;

// The client's side of the page: its calls are recorded and sent to the relay, and what the relay
// reports comes back through on_relay. Calls do not wait for Chromium, so S_OK from Navigate or
// Reload means only that the request was accepted here.
class WebView final : public Object<ICoreWebView2, IID_ICoreWebView2> {
 public:
  WebView() : Object("ICoreWebView2") {}

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    // Each call hands out the same Settings object with one more reference, so two calls and one
    // Release leave a count of 1.
    check_call("ICoreWebView2::get_Settings");
    if (out == nullptr) return E_POINTER;
    *out = settings_->hand_out();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    check_call("ICoreWebView2::Navigate");
    // A null address is refused before anything is recorded, so it leaves neither a "navigate"
    // line nor a message to the relay.
    if (uri == nullptr) return E_INVALIDARG;
    record("navigate", {{"uri", narrow(uri)}});
    send({{"type", "navigate"}, {"uri", narrow(uri)}});
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Reload() override {
    check_call("ICoreWebView2::Reload");
    record("reload");
    send({{"type", "reload"}});
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    check_call("ICoreWebView2::PostWebMessageAsString");
    if (text == nullptr) return E_INVALIDARG;
    record("post", {{"data", narrow(text)}});
    send({{"type", "post"}, {"data", narrow(text)}});
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    check_call("ICoreWebView2::AddScriptToExecuteOnDocumentCreated");
    if (script == nullptr) return E_INVALIDARG;
    // Ids start at 1. The relay's "script-added" carries the id back, and on_relay uses it to find
    // the completion handler.
    const int id = ++last_script_;
    // Without a handler nothing is stored, and the relay's answer to this id is then ignored.
    if (handler != nullptr) {
      handler->AddRef();
      scripts_added_[id] = handler;
    }
    const std::string text = narrow(script);
    // The length is in UTF-8 bytes, not characters: a script holding one "é" counts 2 for it.
    record("script", {{"id", id}, {"length", text.size()}});
    send({{"type", "add-script"}, {"id", id}, {"script", text}});
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    check_call("ICoreWebView2::AddWebResourceRequestedFilter");
    if (uri == nullptr) return E_INVALIDARG;
    // Filters are not kept or matched on this side. A request the relay reports goes to the
    // handlers of WebResourceRequested whatever filters were added.
    record("filter", {{"uri", narrow(uri)}, {"context", static_cast<int>(context)}});
    send({{"type", "filter"}, {"uri", narrow(uri)}, {"context", static_cast<int>(context)}});
    return S_OK;
  }

// Makes the add_ and remove_ pair for one event over its Event member. #name puts the event's name
// into the text given to check_call, so a breach is reported under the method the client really
// called, such as add_NewWindowRequested.
#define RUNTIME_DOUBLE_EVENT(name, handler_type, member)                                     \
  HRESULT STDMETHODCALLTYPE add_##name(handler_type* handler, EventRegistrationToken* token) \
      override {                                                                             \
    check_call("ICoreWebView2::add_" #name);                                                 \
    return member.add(handler, token);                                                       \
  }                                                                                          \
  HRESULT STDMETHODCALLTYPE remove_##name(EventRegistrationToken token) override {           \
    check_call("ICoreWebView2::remove_" #name);                                              \
    return member.remove(token);                                                             \
  }
  // The first two share a handler type but keep separate lists. Each list numbers its own tokens,
  // so both may give out token 1, and a token works only with the remove method of its own event.
  RUNTIME_DOUBLE_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler,
                       navigation_starting_)
  RUNTIME_DOUBLE_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler,
                       frame_navigation_starting_)
  RUNTIME_DOUBLE_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler,
                       web_resource_requested_)
  RUNTIME_DOUBLE_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler,
                       new_window_requested_)
  RUNTIME_DOUBLE_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler,
                       permission_requested_)
  RUNTIME_DOUBLE_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler,
                       web_message_received_)
  RUNTIME_DOUBLE_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, process_failed_)
#undef RUNTIME_DOUBLE_EVENT

  // What the relay reports, raised as the web view's events on the UI thread.
  void on_relay(const json& message);

  // Close: the handlers go, and so do completions still owed.
  void end() {
    navigation_starting_.clear();
    frame_navigation_starting_.clear();
    web_resource_requested_.clear();
    new_window_requested_.clear();
    permission_requested_.clear();
    web_message_received_.clear();
    process_failed_.clear();
    // Completions still waiting are released without being invoked. With the map empty, an answer
    // that arrives later finds no entry and is dropped.
    for (auto& [id, handler] : scripts_added_) handler->Release();
    scripts_added_.clear();
  }

 private:
  void navigation_starting(const json& message);
  void web_resource_requested(const json& message);

  // Made with the view and kept for good; its count covers only the references the client was
  // given.
  Settings* settings_ = new Settings;
  Event<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
  Event<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting_;
  Event<ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested_;
  Event<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested_;
  Event<ICoreWebView2PermissionRequestedEventHandler> permission_requested_;
  Event<ICoreWebView2WebMessageReceivedEventHandler> web_message_received_;
  Event<ICoreWebView2ProcessFailedEventHandler> process_failed_;
  // Each entry owns one reference, given back either when the relay answers for that id or in end.
  std::map<int, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*> scripts_added_;
  int last_script_ = 0;
  // One sequence for frames and top-level navigations: the first of either kind gets 1, the next
  // 2.
  UINT64 last_navigation_ = 0;
};

// Ties the view to the client's window. It only observes that window, except in drive_window,
// which acts on it when the relay asks.
class Controller final : public Object<ICoreWebView2Controller, IID_ICoreWebView2Controller> {
 public:
  explicit Controller(HWND parent) : Object("ICoreWebView2Controller"), parent_(parent) {}

  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    check_call("ICoreWebView2Controller::get_CoreWebView2");
    if (out == nullptr) return E_POINTER;
    *out = the_view->hand_out();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    check_call("ICoreWebView2Controller::put_IsVisible");
    // The window's state is read at the moment of the call, so a test can tell whether visibility
    // changed while the window was minimized.
    record("visible", {{"value", visible != FALSE}, {"window", window_state()}});
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    check_call("ICoreWebView2Controller::put_Bounds");
    // The client area is recorded beside the bounds so that a test can compare the two. The relay
    // gets only a size: bounds of 10, 20, 410, 320 become width 400 and height 300.
    RECT client{};
    GetClientRect(parent_, &client);
    record("bounds", {{"bounds", {bounds.left, bounds.top, bounds.right, bounds.bottom}},
                      {"client", {client.left, client.top, client.right, client.bottom}},
                      {"window", window_state()}});
    send({{"type", "bounds"},
          {"width", bounds.right - bounds.left},
          {"height", bounds.bottom - bounds.top}});
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    check_call("ICoreWebView2Controller::MoveFocus");
    record("focus", {{"reason", static_cast<int>(reason)}});
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    check_call("ICoreWebView2Controller::NotifyParentWindowPositionChanged");
    record("moved");
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Close() override {
    check_call("ICoreWebView2Controller::Close");
    // A second Close is recorded as a call after Close by check_call, then succeeds without
    // repeating the teardown.
    if (closed()) return S_OK;
    if (!IsWindow(parent_))
      violation("ICoreWebView2Controller::Close", "its parent window is already destroyed");
    // Set before the handlers are released, so a call the client makes from within one of those
    // releases already counts as made after Close.
    mark_closed();
    record("close");
    the_view->end();
    // This has to come before end_relay, which shuts the sending side; in the other order the
    // relay would never get the "close" message.
    send({{"type", "close"}});
    end_relay();
    // By the time the message loop runs again the client has let go of everything.
    post([] { report_references("after close"); });
    return S_OK;
  }

  HWND parent() const { return parent_; }

  // Drives the client's window as a user would, for the tests (the relay's "host-window").
  json drive_window(const json& message) {
    // An unknown or absent action leaves the window alone, and the reply is simply its present
    // state.
    const std::string action = message.value("action", "");
    if (action == "minimize") {
      ShowWindow(parent_, SW_MINIMIZE);
    } else if (action == "restore") {
      ShowWindow(parent_, SW_RESTORE);
    } else if (action == "size") {
      // This sets the outer size of the window, frame included, unlike the "dpi" action, whose
      // width and height are those of the client area.
      SetWindowPos(parent_, nullptr, 0, 0, message.value("width", 0), message.value("height", 0),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    } else if (action == "dpi") {
      // What Windows sends when the window moves to a monitor of another DPI: the new DPI and
      // the window rectangle it suggests, here one around a client area of the size asked for.
      const int dpi = message.value("dpi", 96);
      RECT suggested{};
      RECT client{};
      GetWindowRect(parent_, &suggested);
      GetClientRect(parent_, &client);
      // Grows the window by what the client area lacks, which keeps the frame's thickness. For a
      // 416 by 339 window with a 400 by 300 client area, asking for 800 by 600 suggests 816 by
      // 639. GetClientRect puts left and top at 0, so right and bottom are the size.
      suggested.right += message.value("width", 0) - client.right;
      suggested.bottom += message.value("height", 0) - client.bottom;
      // Sent, not posted: suggested is a local variable and must outlive the handling, and the
      // state returned below should show its effect.
      SendMessageW(parent_, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                   reinterpret_cast<LPARAM>(&suggested));
    } else if (action == "close") {
      // Posted, so the reply goes out first. If the window were closed within this call and the
      // client called Close from there, the relay line would be shut before "host-window-done"
      // could be sent.
      PostMessageW(parent_, WM_CLOSE, 0, 0);
    }
    return window_state();
  }

 private:
  json window_state() const {
    // Starts as zeros, so a window that is already destroyed is reported as 0 by 0.
    RECT client{};
    GetClientRect(parent_, &client);
    return {{"minimized", IsIconic(parent_) != FALSE},
            {"client", {client.right - client.left, client.bottom - client.top}}};
  }

  HWND parent_;
};

// Makes the controller and the responses. It outlives Close, so its methods pass true to
// check_call, which then checks only the thread.
class Environment final : public Object<ICoreWebView2Environment, IID_ICoreWebView2Environment> {
 public:
  Environment() : Object("ICoreWebView2Environment") {}

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    check_call("ICoreWebView2Environment::CreateCoreWebView2Controller", true);
    // Bad arguments are refused at once through the return value; only a request that was accepted
    // gets an answer through the handler.
    if (handler == nullptr || !IsWindow(parent)) return E_INVALIDARG;
    if (the_controller != nullptr) {
      violation("ICoreWebView2Environment::CreateCoreWebView2Controller",
                "a second controller (the double makes one)");
      return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    // Keeps the handler alive until the posted task has invoked it, since the client may let go of
    // it as soon as this method returns.
    handler->AddRef();
    post([parent, handler] {
      // The view comes first because the client may call get_CoreWebView2 from inside the
      // completion. The order also shows in the references report, which lists objects as they
      // were created.
      the_view = new WebView;
      the_controller = new Controller(parent);
      record("controller");
      // Lent for the length of the Invoke: a client that wants to keep the controller has to take
      // a reference of its own before the handler returns.
      the_controller->add_ref();
      handler->Invoke(S_OK, the_controller);
      the_controller->release();
      handler->Release();
    });
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override {
    check_call("ICoreWebView2Environment::CreateWebResourceResponse", true);
    if (response == nullptr) return E_POINTER;
    // A null reason or header text becomes an empty string, because a wstring cannot be built from
    // a null pointer.
    auto* made = new WebResourceResponse(content, status, reason != nullptr ? reason : L"",
                                         headers != nullptr ? headers : L"");
    *response = made->hand_out();
    return S_OK;
  }
};

void WebView::navigation_starting(const json& message) {
  const bool frame = message.value("frame", false);
  // This value stands if the controller is closed: no handler is left to ask, so the navigation is
  // recorded as cancelled. While it is open the arguments decide, and with no handler they say
  // false.
  bool cancel = true;
  if (!closed()) {
    auto* args =
        new NavigationStartingArgs(widen(message.value("uri", "")), message.value("user", false),
                                   message.value("redirected", false), ++last_navigation_);
    lend(args, [&](NavigationStartingArgs* lent) {
      (frame ? frame_navigation_starting_ : navigation_starting_).raise(this, lent);
    });
    cancel = args->cancelled();
  }
  record("navigation", {{"uri", message.value("uri", "")}, {"frame", frame}, {"cancel", cancel}});
  // The id is echoed as it came, whatever its JSON type, so the relay can match the answer to its
  // question; an absent id becomes null.
  send({{"type", "navigation-result"}, {"id", message.value("id", json())}, {"cancel", cancel}});
}

void WebView::web_resource_requested(const json& message) {
  WebResourceResponse* response = nullptr;
  if (!closed()) {
    auto* request = new WebResourceRequest(widen(message.value("uri", "")),
                                           widen(message.value("method", "GET")));
    auto* args = new WebResourceRequestedArgs(
        request, static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(message.value("context", 0)));
    lend(args, [&](WebResourceRequestedArgs* lent) { web_resource_requested_.raise(this, lent); });
    // From here on, a request the client kept reports a breach when it is read, just as the
    // arguments do.
    request->end();
    // Takes over the reference put_Response added, so this method has to release it, as it does at
    // the end.
    response = args->take_response();
  }
  // No handler, no response put, or a closed controller: the relay is told to let the request
  // continue by itself, and the record shows a null status.
  if (response == nullptr) {
    record("response", {{"uri", message.value("uri", "")}, {"status", nullptr}});
    send({{"type", "response"}, {"id", message.value("id", json())}, {"continue", true}});
    return;
  }
  // Read once into a variable, because the stream is spent afterwards while both the record and
  // the reply need the body.
  const std::string body = response->read_body();
  record("response", {{"uri", message.value("uri", "")},
                      {"status", response->status()},
                      {"reason", narrow(response->reason())},
                      {"headers", narrow(response->headers())},
                      {"length", body.size()}});
  // The body travels as base64 since it may be any bytes, while send replaces what is not valid
  // UTF-8 in a JSON string and would damage an image, for example.
  send({{"type", "response"},
        {"id", message.value("id", json())},
        {"status", response->status()},
        {"reason", narrow(response->reason())},
        {"headers", narrow(response->headers())},
        {"body", base64(body)}});
  response->release();
}

// Picks the event by the message's type; an unknown type is ignored. Navigations, requests, new
// windows, permissions and window actions are questions and get a reply with their id, while the
// other types only report something.
void WebView::on_relay(const json& message) {
  const std::string type = message.value("type", "");
  if (type == "navigation") {
    navigation_starting(message);
  } else if (type == "request") {
    web_resource_requested(message);
  } else if (type == "script-added") {
    auto found = scripts_added_.find(message.value("id", 0));
    if (found == scripts_added_.end()) return;
    auto* handler = found->second;
    // Removed before the Invoke, because the handler may call Close, whose end() releases every
    // entry still in the map; this one would then be released twice.
    scripts_added_.erase(found);
    const std::string error = message.value("error", "");
    // A message without error text counts as success. The widened identifier is a temporary that
    // lives until Invoke returns, so a client that needs it later has to copy it.
    handler->Invoke(error.empty() ? S_OK : E_FAIL, widen(message.value("identifier", "")).c_str());
    handler->Release();
  } else if (type == "message") {
    // Recorded even after Close, so a test can see a late message that the client was not given.
    record("message",
           {{"source", message.value("source", "")}, {"json", message.value("json", "")}});
    if (closed()) return;
    // contains comes first because reading an absent key of a const json object is not allowed. An
    // absent or non-string field makes TryGetWebMessageAsString fail.
    const bool is_string = message.contains("string") && message["string"].is_string();
    auto* args = new WebMessageReceivedArgs(
        widen(message.value("source", "")), widen(message.value("json", "")), is_string,
        is_string ? widen(message["string"].get<std::string>()) : std::wstring());
    lend(args, [&](WebMessageReceivedArgs* lent) { web_message_received_.raise(this, lent); });
  } else if (type == "new-window") {
    // Stays false when the controller is closed or no handler claims the window.
    bool handled = false;
    if (!closed()) {
      auto* args =
          new NewWindowRequestedArgs(widen(message.value("uri", "")), message.value("user", false));
      lend(args, [&](NewWindowRequestedArgs* lent) { new_window_requested_.raise(this, lent); });
      handled = args->handled();
    }
    record("new-window", {{"uri", message.value("uri", "")}, {"handled", handled}});
    send(
        {{"type", "new-window-result"}, {"id", message.value("id", json())}, {"handled", handled}});
  } else if (type == "permission") {
    // DEFAULT is also the answer when no handler is registered or the controller is closed, so it
    // is never turned into a grant here.
    auto state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
    if (!closed()) {
      auto* args = new PermissionRequestedArgs(
          widen(message.value("uri", "")),
          static_cast<COREWEBVIEW2_PERMISSION_KIND>(message.value("kind", 0)),
          message.value("user", false));
      lend(args, [&](PermissionRequestedArgs* lent) { permission_requested_.raise(this, lent); });
      state = args->state();
    }
    record("permission", {{"uri", message.value("uri", "")}, {"state", static_cast<int>(state)}});
    send({{"type", "permission-result"},
          {"id", message.value("id", json())},
          {"state", static_cast<int>(state)}});
  } else if (type == "process-failed" || type == "relay-closed") {
    // Recorded before the test for Close, because the relay's end is expected after a Close as
    // well; only an end that comes earlier goes on to be raised as a failure.
    if (type == "relay-closed") record("relay-closed");
    if (closed()) return;
    // The relay gone is Chromium gone: the browser process has ended.
    const auto kind = type == "relay-closed" || message.value("kind", "") == "browser"
                          ? COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
                          : COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
    record("process-failed", {{"kind", static_cast<int>(kind)}});
    auto* args = new ProcessFailedArgs(kind);
    lend(args, [&](ProcessFailedArgs* lent) { process_failed_.raise(this, lent); });
  } else if (type == "host-window") {
    // Needs no null check: messages get here only through the_view, which is set in the same task
    // as the_controller.
    json state = the_controller->drive_window(message);
    send({{"type", "host-window-done"}, {"id", message.value("id", json())}, {"window", state}});
  }
}

// Completions arrive through the thread's message loop, so the caller has to be in a
// single-threaded apartment. On a thread where COM was not initialised the query fails, which also
// answers false.
bool on_an_sta() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  return SUCCEEDED(CoGetApartmentType(&type, &qualifier)) &&
         (type == APTTYPE_STA || type == APTTYPE_MAINSTA);
}

std::string browser_arguments() {
  // Starts as an empty string, so an unset variable is recorded as "".
  wchar_t arguments[4096] = L"";
  GetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", arguments, 4096);
  return narrow(arguments);
}

// Set by the first create call that passes its checks and never cleared. DllMain reads it too, so
// a process that loaded the DLL but made no environment writes no exit report.
bool environment_made = false;

}  // namespace
}  // namespace runtime_double

using namespace runtime_double;

// Checks the apartment, the arguments and the folder, then sets up the thread, window and relay in
// that order, and answers from the message loop. Failures of the checks or the window are returned
// directly; a relay that cannot be reached is reported through the handler instead.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!on_an_sta()) {
    violation("CreateCoreWebView2EnvironmentWithOptions",
              "called outside a single-threaded apartment");
    return CO_E_NOTINITIALIZED;
  }
  if (handler == nullptr || user_data_folder == nullptr) return E_INVALIDARG;
  // The folder has to exist already: a missing path and a plain file are both refused, and neither
  // uses up the one environment allowed.
  if (DWORD attributes = GetFileAttributesW(user_data_folder);
      attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return E_ACCESSDENIED;
  if (environment_made) {
    violation("CreateCoreWebView2EnvironmentWithOptions", "a second environment");
    return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  }
  environment_made = true;
  // Recorded before any object is handed out, because check_call compares the calling thread with
  // this one.
  set_ui_thread();
  // The window has to exist before the relay is connected, since the reader thread posts to it as
  // soon as a line arrives.
  if (HRESULT hr = start_message_loop_window(); FAILED(hr)) return hr;
  record("environment",
         {{"user_data_folder", narrow(user_data_folder)}, {"arguments", browser_arguments()}});
  const HRESULT connected = connect_relay([](const json& message) {
    // Until the controller is made there is no view to take a message, so it is dropped; only the
    // relay's end is still recorded.
    if (the_view != nullptr) {
      the_view->on_relay(message);
    } else if (message.value("type", "") == "relay-closed") {
      record("relay-closed");
    }
  });
  // The task holds its own reference to the handler, given back after the Invoke on either path.
  handler->AddRef();
  post([handler, connected] {
    if (FAILED(connected)) {
      // Cast to unsigned so that the record shows the code as a positive number: with no relay
      // port set it is 0x80070002, written as 2147942402, not as a negative value.
      record("environment-failed", {{"hresult", static_cast<unsigned long>(connected)}});
      handler->Invoke(connected, nullptr);
    } else {
      auto* environment = new Environment;
      // Counted as one reference while the handler runs; afterwards the count is just what the
      // client took for itself.
      environment->add_ref();
      handler->Invoke(S_OK, environment);
      environment->release();
    }
    handler->Release();
  });
  return S_OK;
}

// Gives the same version whatever browser folder is named, and needs neither an environment nor
// the relay. The string is the caller's to free.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  return hand_string(L"156.0.0.0", version);
}

// The last word in the record: a controller that was made but not closed is a breach, and whatever
// the client still holds is listed under "exit". The list of objects is never destroyed, so it can
// still be read this late.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH && environment_made) {
    if (the_controller != nullptr && !closed())
      violation("ICoreWebView2Controller::Close", "never called before the process ended");
    report_references("exit");
  }
  return TRUE;
}
