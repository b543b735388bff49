// Running file work with the rights of the user at the desktop: the one place
// where the elevated program borrows that user's token. The token is the
// desktop shell's (the process that owns GetShellWindow, in our session),
// duplicated as an impersonation token and set on the calling thread for the
// duration of the work; RevertToSelf ends it on every way out.
#pragma once

#include "platform/user_rights.h"
#include "platform/system.h"

namespace nimbo::win32 {

class Win32UserRights final : public platform::UserRights {
 public:
  explicit Win32UserRights(platform::DebugOutput& debug) : debug_(debug) {}

  // Nested calls on one thread run inside the outer impersonation. When no
  // desktop shell runs in this session, its token cannot be opened or
  // duplicated, or the thread ends up below impersonation level, the work
  // is not run and one line says why.
  bool RunAsDesktopUser(const std::function<void()>& work) override;

 private:
  platform::DebugOutput& debug_;
};

}  // namespace nimbo::win32
