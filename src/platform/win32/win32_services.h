// The Service Control Manager (advapi32).
#pragma once

#include "platform/service.h"

namespace nimbo::win32 {

class Win32Services final : public platform::Services {
 public:
  // OpenSCManagerW(machine or this computer, SERVICES_ACTIVE_DATABASE, access).
  std::unique_ptr<platform::ServiceManager> Connect(const std::string& machine, std::uint32_t access,
                                                    platform::Error& error) override;
  // ShellExecuteW("open", "cmd.exe", "/D /C net.exe stop \"audiosrv\" && net.exe
  // start \"audiosrv\"", SW_HIDE), not waited on.
  platform::LaunchResult RestartAudioService() override;
  // ShellExecuteW("open", "net.exe", "stop Audiosrv /y", SW_HIDE), not waited on.
  platform::LaunchResult StopAudioServiceAndDependents() override;
};

}  // namespace nimbo::win32
