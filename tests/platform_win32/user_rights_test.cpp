// Running work with the desktop user's rights on the real system (needs the
// desktop shell, so it runs with the window tests). Wine has one user and
// keeps no ACLs: the desktop shell's token is this program's own user, so
// the work succeeds where it would anyway. What this shows is the mechanics:
// the work runs on this thread under an impersonation token, and the thread
// is back to its own token afterwards, on an exception too.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/win32/win32_user_rights.h"
#include "platform/win32/win32_util.h"
#include "win32_test_support.h"

namespace nimbo::win32 {
namespace {

using test::CollectingDebug;

// The thread's impersonation level, or -1 when it acts with the process's token.
int ThreadImpersonationLevel() {
  HANDLE raw = nullptr;
  if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &raw)) return -1;
  const UniqueHandle token(raw);
  SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
  DWORD size = 0;
  if (!::GetTokenInformation(token.get(), TokenImpersonationLevel, &level, sizeof level, &size)) return -2;
  return static_cast<int>(level);
}

TEST(Win32UserRightsTest, WorkRunsImpersonatedAndTheThreadIsItselfAfterwards) {
  CollectingDebug debug;
  Win32UserRights rights(debug);
  ASSERT_EQ(ThreadImpersonationLevel(), -1);
  int inside = -1;
  int nested = -1;
  bool nested_ran = false;
  const test::TempDir dir;
  bool written = false;
  const bool ran = rights.RunAsDesktopUser([&] {
    inside = ThreadImpersonationLevel();
    nested_ran = rights.RunAsDesktopUser([&] { nested = ThreadImpersonationLevel(); });
    // A file made through the borrowed token.
    const UniqueHandle file(::CreateFileW((dir.path() / L"as_user.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    written = static_cast<bool>(file);
  });
  ASSERT_TRUE(ran) << "no desktop shell token: " << ::testing::PrintToString(debug.lines());
  EXPECT_EQ(inside, static_cast<int>(SecurityImpersonation));
  EXPECT_TRUE(nested_ran);
  EXPECT_EQ(nested, static_cast<int>(SecurityImpersonation));
  EXPECT_TRUE(written);
  EXPECT_EQ(ThreadImpersonationLevel(), -1);

  EXPECT_THROW(rights.RunAsDesktopUser([] { throw std::runtime_error("the desktop cannot be named"); }),
               std::runtime_error);
  EXPECT_EQ(ThreadImpersonationLevel(), -1);
  EXPECT_TRUE(debug.lines().empty()) << ::testing::PrintToString(debug.lines());
}

}  // namespace
}  // namespace nimbo::win32
