// Machine identity, the debugger output channel and in-process libraries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace nimbo::platform {

struct NetworkAdapter {
  std::string name;
  Bytes address;  // hardware address; empty when the adapter has none
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  // GetNativeSystemInfo: processor architecture is x64 or ARM64.
  virtual bool IsWin64() = 0;
  // RtlGetVersion: major and minor version of the operating system.
  virtual void GetOsVersion(std::uint32_t& major, std::uint32_t& minor) = 0;
  // GetAdaptersInfo: the adapter list in system order; false when it cannot be read.
  virtual bool GetAdapters(std::vector<NetworkAdapter>& adapters) = 0;
  // Who sits at the desktop, as a name for that user's own folders: Windows,
  // the string form of the user SID (ConvertSidToStringSidW of TokenUser) of
  // the desktop shell's process (GetShellWindow's), which is the user even
  // when an administrator's account elevated this program; this process's
  // own user when there is no shell. Posix: this process's real user id in
  // decimal. Empty when it cannot be read.
  virtual std::string DesktopUserId() = 0;
};

class DebugOutput {
 public:
  virtual ~DebugOutput() = default;
  // OutputDebugStringW: one line as given (no line end is added by the caller;
  // a stream-based backend ends it with a newline). Callable from any thread.
  virtual void Write(std::string_view line) = 0;
};

// A loaded in-process library (LoadLibraryW ... FreeLibrary).
class LoadedLibrary {
 public:
  virtual ~LoadedLibrary() = default;  // FreeLibrary
  // GetProcAddress + call of an entry point that takes no argument and returns
  // an HRESULT (DllRegisterServer, DllUnregisterServer). False when the entry
  // point is missing; then hr is untouched.
  virtual bool CallHresultEntry(std::string_view name, std::int32_t& hr) = 0;
};

class Libraries {
 public:
  virtual ~Libraries() = default;
  // LoadLibraryExW(LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32):
  // its dependencies come from its own folder and the system folder only.
  // Null when the library cannot be loaded.
  virtual std::unique_ptr<LoadedLibrary> Load(const std::filesystem::path& path) = 0;
};

}  // namespace nimbo::platform
