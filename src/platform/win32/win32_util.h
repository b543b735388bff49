// Small pieces shared by the win32 backend: the one UTF-8 <-> UTF-16
// conversion at the edge to Windows, and owners for handles and COM objects
// so that every release happens in exactly one place.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

// The interfaces have methods named like these A/W switching macros; the
// backend always calls the W functions by their full names.
#undef DeleteFile
#undef MoveFile
#undef ShellExecute
#undef MessageBox

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"

namespace nimbo::win32 {

// A Windows error code (GetLastError, an LSTATUS) in the seam's vocabulary.
platform::Error ErrorFromWin32(unsigned long code);

// UTF-8 to UTF-16 (MultiByteToWideChar); invalid sequences become U+FFFD.
std::wstring Wide(std::string_view utf8);
// UTF-16 to UTF-8 (WideCharToMultiByte); unpaired surrogates become U+FFFD.
std::string Narrow(std::wstring_view utf16);
// A NUL-terminated UTF-16 text (as COM hands them out); null reads as empty.
inline std::string Narrow(const wchar_t* utf16) {
  return utf16 == nullptr ? std::string() : Narrow(std::wstring_view(utf16));
}
// A path's text as UTF-8, whatever the process code page says.
std::string PathText(const std::filesystem::path& path);

// The system's message for an error code or HRESULT, in UTF-8, without the
// trailing line break; "error N" when the system has none.
std::string SystemMessage(unsigned long code);

// Owns a kernel handle (CloseHandle). Both null and INVALID_HANDLE_VALUE
// count as empty.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  ~UniqueHandle() { Reset(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void Reset(HANDLE handle = nullptr) {
    if (*this) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Owns a security descriptor the system allocated with LocalAlloc
// (ConvertStringSecurityDescriptorToSecurityDescriptorW, GetSecurityInfo).
class LocalSecurityDescriptor {
 public:
  LocalSecurityDescriptor() = default;
  LocalSecurityDescriptor(const LocalSecurityDescriptor&) = delete;
  LocalSecurityDescriptor& operator=(const LocalSecurityDescriptor&) = delete;
  ~LocalSecurityDescriptor() {
    if (memory_ != nullptr) ::LocalFree(memory_);
  }
  PSECURITY_DESCRIPTOR* Put() { return &memory_; }
  PSECURITY_DESCRIPTOR get() const { return memory_; }

 private:
  PSECURITY_DESCRIPTOR memory_ = nullptr;
};

// Owns one reference to a COM object.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  // Adopts a reference the caller already owns.
  explicit ComRef(T* object) : object_(object) {}
  // Adds a reference of its own to an object the caller only borrows.
  static ComRef Share(T* object) {
    if (object != nullptr) object->AddRef();
    return ComRef(object);
  }
  ComRef(const ComRef& other) : object_(other.object_) {
    if (object_ != nullptr) object_->AddRef();
  }
  ComRef& operator=(const ComRef& other) {
    if (this != &other) {
      if (other.object_ != nullptr) other.object_->AddRef();
      Reset(other.object_);
    }
    return *this;
  }
  ComRef(ComRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.object_, nullptr));
    return *this;
  }
  ~ComRef() { Reset(); }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // For out-parameters: releases what is held and hands out the slot.
  T** Put() {
    Reset();
    return &object_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  // Hands the reference over to the caller.
  T* Detach() { return std::exchange(object_, nullptr); }
  void Reset(T* object = nullptr) {
    if (object_ != nullptr) object_->Release();
    object_ = object;
  }
  // QueryInterface into another owner; the HRESULT.
  template <typename U>
  HRESULT As(ComRef<U>& out) const {
    if (object_ == nullptr) return E_POINTER;
    return object_->QueryInterface(__uuidof(U), out.PutVoid());
  }

 private:
  T* object_ = nullptr;
};

// CoInitializeEx for the lifetime of the object on the calling thread; the
// matching CoUninitialize only when this call succeeded.
class ComApartment {
 public:
  explicit ComApartment(DWORD model = COINIT_APARTMENTTHREADED) {
    const HRESULT hr = ::CoInitializeEx(nullptr, model);
    initialized_ = SUCCEEDED(hr);
    result_ = hr;
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    if (initialized_) ::CoUninitialize();
  }
  // S_OK / S_FALSE, or RPC_E_CHANGED_MODE when the thread already has
  // another model (COM is usable then all the same).
  HRESULT result() const { return result_; }

 private:
  bool initialized_ = false;
  HRESULT result_ = E_FAIL;
};

// Looks up an export of a system library at run time: calls that exist only
// from a later Windows version than the baseline go through here.
template <typename F>
F SystemProc(const wchar_t* module, const char* name) {
  HMODULE handle = ::GetModuleHandleW(module);
  if (handle == nullptr) handle = ::LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(handle, name)));
}

}  // namespace nimbo::win32
