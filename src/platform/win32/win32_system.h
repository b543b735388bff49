// Machine identity, the debugger output, in-process libraries and the
// process environment on Windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/system.h"

namespace nimbo::win32 {

class Win32SystemInfo final : public platform::SystemInfo {
 public:
  // GetNativeSystemInfo: x64 or ARM64.
  bool IsWin64() override;
  // RtlGetVersion from ntdll (GetVersionEx would answer with the version the
  // manifest claims, not the real one).
  void GetOsVersion(std::uint32_t& major, std::uint32_t& minor) override;
  // GetAdaptersInfo, in the system's order: the adapter's name and its
  // hardware address (none when all zero).
  bool GetAdapters(std::vector<platform::NetworkAdapter>& adapters) override;
  // The shell's (GetShellWindow, GetWindowThreadProcessId, OpenProcess,
  // OpenProcessToken) or else this process's TokenUser, as a string SID.
  std::string DesktopUserId() override;
};

// OutputDebugStringW, one call per line, the text as given.
class Win32DebugOutput final : public platform::DebugOutput {
 public:
  void Write(std::string_view line) override;
};

class Win32Libraries final : public platform::Libraries {
 public:
  // LoadLibraryW; GetProcAddress for the entry points; FreeLibrary at the end.
  std::unique_ptr<platform::LoadedLibrary> Load(const std::filesystem::path& path) override;
};

class Win32Environment final : public platform::Environment {
 public:
  // GetEnvironmentVariableW.
  std::optional<std::string> GetVariable(const std::string& name) override;
  // CommandLineToArgvW(GetCommandLineW()).
  std::vector<std::string> CommandLine() override;
};

}  // namespace nimbo::win32
