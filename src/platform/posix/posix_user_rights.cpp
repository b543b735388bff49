/*
 * Runs the given work directly, skipping an empty function, and returns true.
 */
#include "platform/posix/posix_user_rights.h"

namespace nimbo::posix {

bool PosixUserRights::RunAsDesktopUser(const std::function<void()>& work) {
  if (work) work();
  return true;
}

}  // namespace nimbo::posix
