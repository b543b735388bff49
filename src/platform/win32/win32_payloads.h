// Payloads carried as RCDATA resources of the running executable.
#pragma once

#include "platform/payloads.h"

namespace nimbo::win32 {

class Win32Payloads final : public platform::Payloads {
 public:
  // FindResourceW(RT_RCDATA) + LoadResource + LockResource + SizeofResource
  // on the executable's own module. Resource names compare without regard
  // to case (the resource compiler stores them in upper case and the lookup
  // upper-cases the name it is given).
  std::optional<std::string> Find(std::string_view name) override;
};

}  // namespace nimbo::win32
