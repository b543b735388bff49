// Running work with the desktop user's rights on the real system (it needs
// windows, so it runs with the window tests). Wine has one user and keeps no
// ACLs, and starts no desktop shell here: the test makes a window of its own
// the shell window, so the token borrowed is this program's own user's and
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

// SetShellWindow (user32, not in the SDK's headers): makes a window the
// desktop's shell window when none is.
bool MakeShellWindow(HWND window) {
  using SetShellWindowFn = BOOL(WINAPI*)(HWND);
  const auto set = reinterpret_cast<SetShellWindowFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "SetShellWindow")));
  return set != nullptr && set(window) != FALSE;
}

// Wine starts no desktop shell of its own in the tests' prefix: then nothing
// runs, with the reason logged. (On Windows a shell runs: nothing to show.)
TEST(Win32UserRightsTest, WithoutADesktopShellNothingRuns) {
  if (::GetShellWindow() != nullptr) GTEST_SKIP() << "a desktop shell runs here";
  CollectingDebug debug;
  Win32UserRights rights(debug);
  bool ran = false;
  EXPECT_FALSE(rights.RunAsDesktopUser([&] { ran = true; }));
  EXPECT_FALSE(ran);
  ASSERT_EQ(debug.lines().size(), 1u);
  EXPECT_NE(debug.lines()[0].find("no desktop shell runs"), std::string::npos) << debug.lines()[0];
  EXPECT_EQ(ThreadImpersonationLevel(), -1);
}

// With the system's shell, or where none runs (wine) a window of this test
// made the shell window, so the token borrowed is this program's own user's.
TEST(Win32UserRightsTest, WorkRunsImpersonatedAndTheThreadIsItselfAfterwards) {
  HWND own_shell = nullptr;
  if (::GetShellWindow() == nullptr) {
    own_shell = ::CreateWindowExW(0, L"STATIC", L"shell", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(own_shell, nullptr);
    ASSERT_TRUE(MakeShellWindow(own_shell));
  }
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
  if (own_shell != nullptr) ::DestroyWindow(own_shell);
}

}  // namespace
}  // namespace nimbo::win32
