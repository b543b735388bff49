// The fake of running file work with the desktop user's rights. Rights are
// per thread, as impersonation is on Windows: while RunAsDesktopUser runs
// its work on a thread, every file operation that thread makes counts as the
// desktop user's, and FakeFileSystem records it so (FileAccesses) and refuses
// a change inside a folder that standard users cannot change (as the user's
// own token would be refused there). Work handed to another thread runs with
// the program's rights.
//
// Operation log lines:
//   "AsDesktopUser begin", "AsDesktopUser end" around the work;
//   "AsDesktopUser refused" when the desktop user's rights are made
//   unavailable (SetAvailable(false)): the work is not run.
// Thread-safe.
#pragma once

#include <atomic>
#include <functional>
#include <string_view>

#include "platform/fake/operation_log.h"
#include "platform/user_rights.h"

namespace nimbo::fake {

// Under whose rights a file operation ran.
inline constexpr std::string_view kRightsDesktopUser = "desktop user";
inline constexpr std::string_view kRightsProgram = "program";

// The rights of the calling thread right now: kRightsDesktopUser inside a
// RunAsDesktopUser work, kRightsProgram elsewhere.
std::string_view CurrentRights();
bool RunningAsDesktopUser();

class FakeUserRights : public platform::UserRights {
 public:
  explicit FakeUserRights(OperationLog& log) : log_(log) {}

  // platform::UserRights
  bool RunAsDesktopUser(const std::function<void()>& work) override;

  // --- test drivers -------------------------------------------------------
  // False: no desktop shell token can be had (no shell runs, or its token is
  // refused); RunAsDesktopUser then runs nothing.
  void SetAvailable(bool available) { available_ = available; }
  // How many works ran / were refused.
  int Runs() const { return runs_; }
  int Refusals() const { return refusals_; }

 private:
  OperationLog& log_;
  std::atomic<bool> available_{true};
  std::atomic<int> runs_{0};
  std::atomic<int> refusals_{0};
};

}  // namespace nimbo::fake
