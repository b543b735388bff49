#include <windows.h>

#include <string>

#include "platform/win32/win32_util.h"
#include "support/real_system.h"

namespace nimbo::testing {

namespace fs = std::filesystem;
using win32::Narrow;
using win32::Wide;

TempDir::TempDir() {
  static int counter = 0;
  wchar_t temp[MAX_PATH + 1] = {};
  ::GetTempPathW(MAX_PATH, temp);
  path_ = fs::path(temp) / (L"nimbo-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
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

}  // namespace nimbo::testing
