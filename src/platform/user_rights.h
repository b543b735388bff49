// Whose rights file work runs with. On Windows the program runs elevated, yet
// it writes and deletes in folders the user at the desktop controls (the
// desktop, the pinned-taskbar folder, the user's temporary folder). The user
// can redirect those folders or turn them into junctions; done with the
// program's rights, a write or delete there could then reach any file of the
// machine. Done with the desktop user's own rights, a link can lead only
// where that user could write anyway.
//
// Program logic asks by intent: "run this file work as the desktop user".
// Each backend maps it: Windows impersonates the desktop shell's token on
// the calling thread for the duration of the work (ImpersonateLoggedOnUser /
// SetThreadToken, RevertToSelf after); Linux runs the work as is (the
// program is not elevated there); the fake records under whose rights each
// file operation ran.
#pragma once

#include <functional>

namespace nimbo::platform {

class UserRights {
 public:
  virtual ~UserRights() = default;

  // Runs `work` on the calling thread with the rights of the user at the
  // desktop and returns true. Rights are per thread: work that `work` hands
  // to another thread runs with the program's rights. When those rights
  // cannot be had (no desktop shell, its token refused), `work` is not run
  // at all, never with the program's own rights instead: a line is logged
  // and false returned. An exception from `work` ends the borrowed rights
  // and goes on to the caller.
  virtual bool RunAsDesktopUser(const std::function<void()>& work) = 0;
};

}  // namespace nimbo::platform
