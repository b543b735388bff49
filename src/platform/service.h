// The Service Control Manager (OpenSCManagerW, OpenServiceW, ControlService,
// QueryServiceStatus, StartServiceW). On Linux the audio service is the
// PulseAudio daemon.
//
// Every answer is a platform::Error: each backend converts its system's own
// codes at its edge (the win32 backend with ErrorFromWin32), so program logic
// never compares Windows numbers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/shell.h"

namespace nimbo::platform {

namespace service_state {
inline constexpr std::uint32_t kStopped = 1;        // SERVICE_STOPPED
inline constexpr std::uint32_t kStartPending = 2;   // SERVICE_START_PENDING
inline constexpr std::uint32_t kStopPending = 3;    // SERVICE_STOP_PENDING
inline constexpr std::uint32_t kRunning = 4;        // SERVICE_RUNNING
}  // namespace service_state

namespace service_access {
inline constexpr std::uint32_t kManagerConnect = 0x0001;  // SC_MANAGER_CONNECT
inline constexpr std::uint32_t kQueryStatus = 0x0004;     // SERVICE_QUERY_STATUS
inline constexpr std::uint32_t kStart = 0x0010;           // SERVICE_START
inline constexpr std::uint32_t kStop = 0x0020;            // SERVICE_STOP
}  // namespace service_access

// SERVICE_STATUS, the fields the program reads.
struct ServiceStatus {
  std::uint32_t current_state = 0;
  std::uint32_t check_point = 0;
  std::uint32_t wait_hint_ms = 0;
};

class ServiceHandle {
 public:
  virtual ~ServiceHandle() = default;  // CloseServiceHandle
  // ControlService(SERVICE_CONTROL_STOP): kOk, or the refusal (kNotRunning
  // when the service is not running); status is filled in both cases.
  virtual Error Stop(ServiceStatus& status) = 0;
  // QueryServiceStatus.
  virtual Error Query(ServiceStatus& status) = 0;
  // StartServiceW(0 arguments): kOk, kAlreadyRunning, kDisabled, ...
  virtual Error Start() = 0;
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;  // CloseServiceHandle
  // OpenServiceW(name, access); null with the error on failure (kNotFound:
  // no such service).
  virtual std::unique_ptr<ServiceHandle> Open(const std::string& name, std::uint32_t access,
                                              Error& error) = 0;
};

class Services {
 public:
  virtual ~Services() = default;
  // OpenSCManagerW(machine, nullptr, access); empty machine: this computer.
  virtual std::unique_ptr<ServiceManager> Connect(const std::string& machine,
                                                  std::uint32_t access, Error& error) = 0;

  // Restarts the audio service with the system's own commands, without
  // waiting: on Windows ShellExecuteW(nullptr, "open", "cmd.exe",
  // "/D /C net.exe stop \"audiosrv\" && net.exe start \"audiosrv\"", nullptr,
  // SW_HIDE) (see platform/system_commands.h). kStarted when the restart was
  // started (on Linux: done), else why not.
  virtual LaunchResult RestartAudioService() = 0;
  // Stops the audio service together with the services that depend on it,
  // without waiting: on Windows ShellExecuteW(nullptr, "open", "net.exe",
  // "stop Audiosrv /y", nullptr, SW_HIDE). kStarted when the stop was started.
  virtual LaunchResult StopAudioServiceAndDependents() = 0;
};

}  // namespace nimbo::platform
