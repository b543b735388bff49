// Small COM helpers for the WebView2 host: a callback object that turns a
// completion or event handler interface into a std::function, and the
// CoTaskMem strings at the COM boundary. The owning pointer and the text
// conversions are the backend's own (win32_util.h).
#pragma once

#include <cwchar>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/win32/desktop/webview2_api.h"
// After the interfaces: they choose how <windows.h> comes in.
#include "platform/win32/com_object.h"
#include "platform/win32/win32_util.h"

namespace nimbo::win32::wv2 {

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

  static ComRef<Interface> Make(Function fn) { return ComRef<Interface>(new CallbackObject(std::move(fn))); }

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_ ? fn_(args...) : S_OK; }

 private:
  friend class ComObject<CallbackObject, Interface>;
  explicit CallbackObject(Function fn) : fn_(std::move(fn)) {}
  ~CallbackObject() = default;
  Function fn_;
};

template <typename Interface>
using Callback = CallbackObject<Interface, decltype(&Interface::Invoke)>;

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
