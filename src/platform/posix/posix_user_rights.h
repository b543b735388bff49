// The Linux side of running file work with the desktop user's rights: the
// program runs as that user already (it is never elevated here), so the work
// simply runs.
#pragma once

#include "platform/user_rights.h"

namespace nimbo::posix {

class PosixUserRights final : public platform::UserRights {
 public:
  bool RunAsDesktopUser(const std::function<void()>& work) override;
};

}  // namespace nimbo::posix
