/*
 * Wraps the Service Control Manager behind the platform service interfaces and starts the commands
 * that stop or restart the audio service. Connect opens a manager handle and gives it to a
 * Win32ServiceManager. Its Open gives each service handle to a Win32ServiceHandle. Each object
 * owns its handle through ScHandle, so the handle closes when the object is destroyed. Failures
 * come back as ErrorFromWin32 of the system's last error. The audio commands go through RunHidden,
 * which starts the system's programs by full path and does not wait for them.
 */
#include "platform/win32/win32_services.h"

#include "platform/system_commands.h"
#include "platform/win32/win32_security.h"
#include "platform/win32/win32_shell.h"
#include "platform/win32/win32_util.h"

namespace nimbo::win32 {

namespace {

// Owns a service or manager handle (CloseServiceHandle).
class ScHandle {
 public:
  // Takes ownership of the raw handle. A null handle is accepted and never closed.
  explicit ScHandle(SC_HANDLE handle) : handle_(handle) {}
  // Copying is deleted so that no two owners close the same handle.
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  ~ScHandle() {
    if (handle_ != nullptr) ::CloseServiceHandle(handle_);
  }
  SC_HANDLE get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

void CopyStatus(const SERVICE_STATUS& from, platform::ServiceStatus& to) {
  to.current_state = from.dwCurrentState;
  to.check_point = from.dwCheckPoint;
  to.wait_hint_ms = from.dwWaitHint;
}

class Win32ServiceHandle final : public platform::ServiceHandle {
 public:
  explicit Win32ServiceHandle(SC_HANDLE handle) : handle_(handle) {}

  // The status is copied even when ControlService fails. Because raw starts zeroed, status then
  // holds either what the system filled in or zeros.
  platform::Error Stop(platform::ServiceStatus& status) override {
    SERVICE_STATUS raw{};
    const BOOL ok = ::ControlService(handle_.get(), SERVICE_CONTROL_STOP, &raw);
    const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
    CopyStatus(raw, status);
    return ErrorFromWin32(error);
  }
  platform::Error Query(platform::ServiceStatus& status) override {
    SERVICE_STATUS raw{};
    // Unlike Stop, a failed query leaves status untouched.
    if (!::QueryServiceStatus(handle_.get(), &raw)) return ErrorFromWin32(::GetLastError());
    CopyStatus(raw, status);
    return platform::Error::kOk;
  }
  platform::Error Start() override {
    // The service is started with no arguments.
    if (!::StartServiceW(handle_.get(), 0, nullptr)) return ErrorFromWin32(::GetLastError());
    return platform::Error::kOk;
  }

 private:
  ScHandle handle_;
};

class Win32ServiceManager final : public platform::ServiceManager {
 public:
  explicit Win32ServiceManager(SC_HANDLE handle) : handle_(handle) {}

  // On failure this returns null and sets error. On success error is set to kOk, so callers may
  // test either the pointer or the error.
  std::unique_ptr<platform::ServiceHandle> Open(const std::string& name, std::uint32_t access,
                                                platform::Error& error) override {
    const std::wstring wide = Wide(name);
    const SC_HANDLE service = ::OpenServiceW(handle_.get(), wide.c_str(), access);
    if (service == nullptr) {
      error = ErrorFromWin32(::GetLastError());
      return nullptr;
    }
    error = platform::Error::kOk;
    return std::make_unique<Win32ServiceHandle>(service);
  }

 private:
  ScHandle handle_;
};

}  // namespace

std::unique_ptr<platform::ServiceManager> Win32Services::Connect(const std::string& machine, std::uint32_t access,
                                                                 platform::Error& error) {
  const std::wstring wide = Wide(machine);
  // An empty machine name passes null, which names this computer. The database argument is null,
  // which selects the active database.
  const SC_HANDLE manager = ::OpenSCManagerW(machine.empty() ? nullptr : wide.c_str(), nullptr, access);
  if (manager == nullptr) {
    error = ErrorFromWin32(::GetLastError());
    return nullptr;
  }
  error = platform::Error::kOk;
  return std::make_unique<Win32ServiceManager>(manager);
}

namespace {

// The system's programs by their full path in the system folder: a bare
// name would be looked up in the current folder and along PATH first.
platform::LaunchResult RunHidden(std::string_view program, std::string_view parameters) {
  // The program name is joined to the system folder, so "net.exe" becomes "<system
  // folder>\net.exe".
  const std::wstring file = SystemProgram(Wide(program)).wstring();
  const std::wstring arguments = Wide(parameters);
  // The call has no owner window and the window is hidden. The returned instance value is cast to
  // an integer for LaunchResultOf.
  return LaunchResultOf(reinterpret_cast<std::intptr_t>(
      ::ShellExecuteW(nullptr, L"open", file.c_str(), arguments.c_str(), nullptr, SW_HIDE)));
}

}  // namespace

// The restart parameters are built from the full path of the stop program, so the command program
// searches for neither program by bare name.
platform::LaunchResult Win32Services::RestartAudioService() {
  // cmd.exe runs net.exe by the full path too.
  return RunHidden(platform::system_commands::kAudioRestartProgram,
                   platform::system_commands::AudioRestartParameters(
                       PathText(SystemProgram(Wide(platform::system_commands::kAudioStopProgram)))));
}

platform::LaunchResult Win32Services::StopAudioServiceAndDependents() {
  return RunHidden(platform::system_commands::kAudioStopProgram, platform::system_commands::kAudioStopParameters);
}

}  // namespace nimbo::win32
