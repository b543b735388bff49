#include "win32_test_support.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/win32/win32_shell.h"
#include "platform/win32/win32_util.h"

namespace nimbo::win32::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  static int counter = 0;
  wchar_t temp[MAX_PATH + 1] = {};
  ::GetTempPathW(MAX_PATH, temp);
  path_ = fs::path(temp) / (L"nimbo-win32-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(::GetTickCount()) + L"-" + std::to_wstring(++counter));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  const std::wstring wide = Wide(name_);
  wchar_t buffer[32768];
  ::SetLastError(0);
  const DWORD length = ::GetEnvironmentVariableW(wide.c_str(), buffer, 32768);
  if (length > 0 || ::GetLastError() != ERROR_ENVVAR_NOT_FOUND) old_ = Narrow(std::wstring_view(buffer, length));
  if (value) {
    ::SetEnvironmentVariableW(wide.c_str(), Wide(*value).c_str());
  } else {
    ::SetEnvironmentVariableW(wide.c_str(), nullptr);
  }
}

ScopedEnv::~ScopedEnv() {
  const std::wstring wide = Wide(name_);
  ::SetEnvironmentVariableW(wide.c_str(), old_ ? Wide(*old_).c_str() : nullptr);
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

Process::Process(const std::wstring& command_line) {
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
  if (length == 0 || length >= 4096) return {};
  return Narrow(std::wstring_view(buffer, length));
}

}  // namespace nimbo::win32::test
