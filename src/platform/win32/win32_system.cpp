/*
 * Answers system questions for the platform layer on Windows: processor width, the system's
 * version, network adapters, the SID of the user at the desktop, debug output, library loading,
 * and the environment and command line. The methods work independently. The only state kept is the
 * module a Win32LoadedLibrary holds, which is freed when that object is destroyed. Buffers for
 * system calls are sized by asking first and retrying when the needed size grew in between.
 */
#include "platform/win32/win32_system.h"

#include "platform/win32/win32_util.h"

// After windows.h: the IP Helper and shell headers need its types.
#include <iphlpapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <vector>

namespace nimbo::win32 {

bool Win32SystemInfo::IsWin64() {
  // GetNativeSystemInfo reports the machine's architecture even to a 32-bit process running under
  // emulation.
  SYSTEM_INFO info{};
  ::GetNativeSystemInfo(&info);
  constexpr WORD kArm64 = 12;  // PROCESSOR_ARCHITECTURE_ARM64
  return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
         info.wProcessorArchitecture == kArm64;
}

void Win32SystemInfo::GetOsVersion(std::uint32_t& major, std::uint32_t& minor) {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  const auto rtl_get_version = SystemProc<RtlGetVersionFn>(L"ntdll.dll", "RtlGetVersion");
  // RtlGetVersion returns 0 when it fills info. If the export is missing or the call fails, the
  // version is reported as 0.0.
  if (rtl_get_version != nullptr && rtl_get_version(&info) == 0) {
    major = info.dwMajorVersion;
    minor = info.dwMinorVersion;
    return;
  }
  major = 0;
  minor = 0;
}

bool Win32SystemInfo::GetAdapters(std::vector<platform::NetworkAdapter>& adapters) {
  ULONG size = 0;
  // The first call, with no buffer, only asks for the size. A system with no adapters answers
  // ERROR_NO_DATA, which gives an empty list and true.
  ULONG rc = ::GetAdaptersInfo(nullptr, &size);
  if (rc == ERROR_NO_DATA) {
    adapters.clear();
    return true;
  }
  std::vector<unsigned char> buffer;
  // Retries up to four times in case the adapter list grew between calls.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    rc = ::GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
  }
  if (rc != ERROR_SUCCESS) return false;
  std::vector<platform::NetworkAdapter> list;
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    platform::NetworkAdapter entry;
    entry.name = adapter->AdapterName;
    // The length is capped at the array's size. An address of only zero bytes leaves entry.address
    // empty.
    const UINT length = std::min<UINT>(adapter->AddressLength, MAX_ADAPTER_ADDRESS_LENGTH);
    bool all_zero = true;
    for (UINT i = 0; i < length; ++i) all_zero = all_zero && adapter->Address[i] == 0;
    if (!all_zero) entry.address.assign(adapter->Address, adapter->Address + length);
    list.push_back(std::move(entry));
  }
  adapters = std::move(list);
  return true;
}

namespace {

// The string SID of the token's user; empty when it cannot be read.
std::string TokenUserSid(HANDLE token) {
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  // The first call fails but reports the size needed. A size of zero means the token could not be
  // read.
  if (size == 0) return {};
  std::vector<unsigned char> buffer(size);
  if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(user->User.Sid, &text)) return {};
  std::string sid = Narrow(text);
  ::LocalFree(text);
  return sid;
}

}  // namespace

std::string Win32SystemInfo::DesktopUserId() {
  // Over-the-shoulder elevation runs this program as the administrator who
  // typed the password; the browser data belongs to the user at the desktop.
  DWORD shell_process = 0;
  // The process that owns the shell window supplies the user at the desktop.
  if (const HWND shell = ::GetShellWindow(); shell != nullptr) ::GetWindowThreadProcessId(shell, &shell_process);
  if (shell_process != 0) {
    const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shell_process));
    HANDLE raw = nullptr;
    if (process && ::OpenProcessToken(process.get(), TOKEN_QUERY, &raw)) {
      const UniqueHandle token(raw);
      if (std::string sid = TokenUserSid(token.get()); !sid.empty()) return sid;
    }
  }
  // Falls back to this process's own user when there is no shell window or its token cannot be
  // read.
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  const UniqueHandle token(raw);
  return TokenUserSid(token.get());
}

void Win32DebugOutput::Write(std::string_view line) {
  const std::wstring text = Wide(line);
  ::OutputDebugStringW(text.c_str());
}

namespace {

class Win32LoadedLibrary final : public platform::LoadedLibrary {
 public:
  explicit Win32LoadedLibrary(HMODULE module) : module_(module) {}
  Win32LoadedLibrary(const Win32LoadedLibrary&) = delete;
  Win32LoadedLibrary& operator=(const Win32LoadedLibrary&) = delete;
  ~Win32LoadedLibrary() override { ::FreeLibrary(module_); }

  // Looks up an export by name and calls it as an HRESULT function with no arguments. Returns
  // false, with hr untouched, when the name is not exported.
  bool CallHresultEntry(std::string_view name, std::int32_t& hr) override {
    using EntryFn = HRESULT(STDAPICALLTYPE*)();
    const std::string entry(name);
    const auto proc = reinterpret_cast<EntryFn>(reinterpret_cast<void*>(::GetProcAddress(module_, entry.c_str())));
    if (proc == nullptr) return false;
    hr = proc();
    return true;
  }

 private:
  HMODULE module_;
};

}  // namespace

std::unique_ptr<platform::LoadedLibrary> Win32Libraries::Load(const std::filesystem::path& path) {
  // The named file, and for what it imports its own folder and the system
  // folder: never the current folder or PATH. A bare name is looked up in
  // the system folder only.
  const DWORD search = path.is_absolute() ? (LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32)
                                          : LOAD_LIBRARY_SEARCH_SYSTEM32;
  HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, search);
  // A module that fails to load gives null, so every Win32LoadedLibrary holds a loaded module.
  if (module == nullptr) return nullptr;
  return std::make_unique<Win32LoadedLibrary>(module);
}

std::optional<std::string> Win32Environment::GetVariable(const std::string& name) {
  const std::wstring wide = Wide(name);
  std::wstring value(256, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set but empty
    }
    // On success the length excludes the terminator. When the buffer is too small, the call
    // returns the size needed, terminator included. For a 300-character value, the first call
    // returns 301, the buffer grows to 301, and the second call returns 300.
    if (length < value.size()) {
      value.resize(length);
      return Narrow(value);
    }
    value.assign(length, L'\0');  // too small: length counts the NUL
  }
  // A value that keeps growing through all four attempts is reported as absent.
  return std::nullopt;
}

std::vector<std::string> Win32Environment::CommandLine() {
  std::vector<std::string> arguments;
  int count = 0;
  // The command line is split by the system's rules, and the array it returns is freed with
  // LocalFree after each argument is narrowed.
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv == nullptr) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Narrow(argv[i]));
  ::LocalFree(argv);
  return arguments;
}

}  // namespace nimbo::win32
