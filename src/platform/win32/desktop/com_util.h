// Small COM helpers for the WebView2 host: an owning interface pointer, a
// callback object that turns a completion or event handler interface into a
// std::function, and the text conversions at the COM boundary.
#pragma once

#include <cwchar>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/win32/desktop/webview2_api.h"
// After the interfaces: they choose how <windows.h> comes in.
#include "platform/win32/com_object.h"

// In a namespace of their own: the win32 backend has helpers of the same names.
namespace nimbo::win32::wv2 {

// Holds one reference; Release on destruction.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  // Takes over a reference the caller already owns.
  static ComRef Adopt(T* raw) {
    ComRef ref;
    ref.ptr_ = raw;
    return ref;
  }
  // Adds a reference of its own.
  static ComRef Share(T* raw) {
    if (raw != nullptr) raw->AddRef();
    return Adopt(raw);
  }
  ComRef(const ComRef& other) : ptr_(other.ptr_) {
    if (ptr_ != nullptr) ptr_->AddRef();
  }
  ComRef(ComRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComRef& operator=(ComRef other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~ComRef() { Reset(); }
  void Reset() {
    if (ptr_ != nullptr) std::exchange(ptr_, nullptr)->Release();
  }
  T* Get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // For out parameters: releases what is held and hands out the slot.
  T** Put() {
    Reset();
    return &ptr_;
  }

 private:
  T* ptr_ = nullptr;
};

template <typename Interface, typename Signature>
class CallbackObject;

// A reference-counted object implementing a one-method handler interface
// (completion or event handler) by calling a std::function. Created with one
// reference, which the creator owns.
template <typename Interface, typename... Args>
class CallbackObject<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final
    : public ComObject<CallbackObject<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)>, Interface> {
 public:
  using Function = std::function<HRESULT(Args...)>;

  static ComRef<Interface> Make(Function fn) { return ComRef<Interface>::Adopt(new CallbackObject(std::move(fn))); }

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_ ? fn_(args...) : S_OK; }

 private:
  friend class ComObject<CallbackObject, Interface>;
  explicit CallbackObject(Function fn) : fn_(std::move(fn)) {}
  ~CallbackObject() = default;
  Function fn_;
};

template <typename Interface>
using Callback = CallbackObject<Interface, decltype(&Interface::Invoke)>;

// UTF-8 <-> UTF-16 at the COM edge (invalid sequences become U+FFFD).
inline std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), units);
  return out;
}
inline std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), bytes, nullptr, nullptr);
  return out;
}
inline std::string Narrow(const wchar_t* wide) { return wide == nullptr ? std::string() : Narrow(std::wstring_view(wide)); }

// Reads a string the callee allocated with CoTaskMemAlloc and frees it.
inline std::string TakeCoTaskString(LPWSTR text) {
  std::string out = Narrow(text);
  if (text != nullptr) CoTaskMemFree(text);
  return out;
}

// A copy in CoTaskMemAlloc'd memory, as COM out strings are handed over.
inline LPWSTR CoTaskCopy(std::wstring_view text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out == nullptr) return nullptr;
  std::wmemcpy(out, text.data(), text.size());
  out[text.size()] = L'\0';
  return out;
}

// "0x80070002: The system cannot find the file specified." for the error
// lines and messages of the host.
std::string DescribeHresult(HRESULT hr);

}  // namespace nimbo::win32::wv2
