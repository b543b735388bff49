#include "platform/fake/fake_user_rights.h"

namespace nimbo::fake {

namespace {

// Nesting depth of RunAsDesktopUser on this thread.
thread_local int t_desktop_user_depth = 0;

// Ends the borrowed rights on every way out of the work, exceptions included.
class DesktopUserScope {
 public:
  explicit DesktopUserScope(OperationLog& log) : log_(log) {
    ++t_desktop_user_depth;
    log_.Add("AsDesktopUser begin");
  }
  ~DesktopUserScope() {
    --t_desktop_user_depth;
    log_.Add("AsDesktopUser end");
  }
  DesktopUserScope(const DesktopUserScope&) = delete;
  DesktopUserScope& operator=(const DesktopUserScope&) = delete;

 private:
  OperationLog& log_;
};

}  // namespace

bool RunningAsDesktopUser() { return t_desktop_user_depth > 0; }

std::string_view CurrentRights() { return RunningAsDesktopUser() ? kRightsDesktopUser : kRightsProgram; }

bool FakeUserRights::RunAsDesktopUser(const std::function<void()>& work) {
  if (!available_) {
    ++refusals_;
    log_.Add("AsDesktopUser refused");
    return false;
  }
  ++runs_;
  const DesktopUserScope scope(log_);
  if (work) work();
  return true;
}

}  // namespace nimbo::fake
