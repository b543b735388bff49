// The Service Control Manager (advapi32).
#pragma once

#include "platform/service.h"

namespace nimbo::win32 {

class Win32Services final : public platform::Services {
 public:
  // OpenSCManagerW(machine or this computer, SERVICES_ACTIVE_DATABASE, access).
  std::unique_ptr<platform::ServiceManager> Connect(const std::string& machine, std::uint32_t access,
                                                    long& error) override;
};

}  // namespace nimbo::win32
