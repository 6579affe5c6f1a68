// Our COM helpers for the web view: an owning interface pointer, a handler made from a callable,
// and a string the callee allocated.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

#include "shell/win32/webview2.hpp"

namespace orvane::shell::win32 {

// Holds one reference to a COM object and releases it.
template <class Interface>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller already owns (a new object, an [out] pointer).
  static ComPtr adopt(Interface* raw) {
    ComPtr owned;
    owned.raw_ = raw;
    return owned;
  }
  ComPtr(const ComPtr& other) : raw_(other.raw_) {
    if (raw_ != nullptr) raw_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(raw_, other.raw_);
    return *this;
  }
  ~ComPtr() { reset(); }

  void reset() {
    if (Interface* raw = std::exchange(raw_, nullptr); raw != nullptr) raw->Release();
  }
  Interface* get() const { return raw_; }
  Interface* operator->() const { return raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  // For an [out] parameter: drops what is held, then receives the new reference.
  Interface** put() {
    reset();
    return &raw_;
  }

 private:
  Interface* raw_ = nullptr;
};

// Holds a reference to an interface passed in for the length of a call, beyond it.
template <class Interface>
ComPtr<Interface> retain(Interface* raw) {
  if (raw != nullptr) raw->AddRef();
  return ComPtr<Interface>::adopt(raw);
}

// A handler interface (IUnknown + Invoke) implemented by a callable taking Invoke's arguments and
// returning an HRESULT. The web view holds the reference it needs; an exception never leaves
// Invoke.
template <class Interface, class Callable, class Invoke = decltype(&Interface::Invoke)>
class Handler;

template <class Interface, class Callable, class... Args>
class Handler<Interface, Callable, HRESULT (Interface::*)(Args...)> final : public Interface {
 public:
  explicit Handler(Callable callable) : callable_(std::move(callable)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_of<Interface>)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return callable_(args...);
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

 private:
  ~Handler() = default;  // only Release() ends it

  Callable callable_;
  std::atomic<ULONG> references_{1};
};

// A new handler of Interface that runs callable.
template <class Interface, class Callable>
ComPtr<Interface> make_handler(Callable callable) {
  return ComPtr<Interface>::adopt(new Handler<Interface, Callable>(std::move(callable)));
}

// A string returned through an [out] LPWSTR*: the caller frees it with CoTaskMemFree.
class CoTaskString {
 public:
  CoTaskString() = default;
  CoTaskString(const CoTaskString&) = delete;
  CoTaskString& operator=(const CoTaskString&) = delete;
  ~CoTaskString() { CoTaskMemFree(text_); }
  LPWSTR* put() { return &text_; }
  // Empty when the callee gave none.
  std::wstring_view view() const { return text_ != nullptr ? std::wstring_view(text_) : L""; }

 private:
  LPWSTR text_ = nullptr;
};

}  // namespace orvane::shell::win32
