/*
 * Starts and reaps test child processes and reads facts about the test environment. Process keeps
 * only the process handle from CreateProcessW and closes the thread handle at once. Its destructor
 * kills a child that is still running with code 99 and waits up to five seconds, so a test that
 * skips Wait leaves no process behind. HelperPath looks beside the running test executable, and
 * WineVersion returns empty when ntdll exports no wine_get_version.
 */
#include "win32_test_support.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/win32/win32_shell.h"
#include "platform/win32/win32_util.h"

namespace nimbo::win32::test {

namespace fs = std::filesystem;

Process::Process(const std::wstring& command_line) {
  // CreateProcessW may modify the command-line buffer, so it gets a writable copy.
  std::wstring text = command_line;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (::CreateProcessW(nullptr, text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    ::CloseHandle(info.hThread);
    process_ = info.hProcess;
  }
}

Process::~Process() {
  if (process_ != nullptr) {
    if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
      ::TerminateProcess(process_, 99);
      ::WaitForSingleObject(process_, 5000);
    }
    ::CloseHandle(process_);
  }
}

std::optional<std::uint32_t> Process::Wait(std::chrono::milliseconds limit) {
  if (process_ == nullptr) return std::nullopt;
  if (::WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  ::GetExitCodeProcess(process_, &code);
  return code;
}

fs::path HelperPath() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return fs::path(std::wstring(buffer, length)).parent_path() / L"win32_test_helper.exe";
}

std::wstring Quote(const std::string& argument) { return QuoteArgument(Wide(argument)); }

std::string WineVersion() {
  using Fn = const char*(__cdecl*)();
  const auto proc = SystemProc<Fn>(L"ntdll.dll", "wine_get_version");
  return proc != nullptr ? std::string(proc()) : std::string();
}

std::string Setting(const char* name) {
  const std::wstring wide = Wide(name);
  wchar_t buffer[4096];
  const DWORD length = ::GetEnvironmentVariableW(wide.c_str(), buffer, 4096);
  // Zero means unset or empty, and 4096 or more is the size a longer value would need, so such a
  // value also reads as empty.
  if (length == 0 || length >= 4096) return {};
  return Narrow(std::wstring_view(buffer, length));
}

}  // namespace nimbo::win32::test
