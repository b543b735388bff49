// ITaskbarList3 on a real window (needs a display: the window tests run on
// a private X server).
#include <gtest/gtest.h>

#include "platform/win32/win32_shell.h"
#include "win32_test_support.h"

namespace nimbo::win32 {
namespace {

using test::NullDebug;

TEST(Win32TaskbarTest, CallsNameTheWindowsTheProgramGives) {
  const ComApartment apartment;  // the platform joins one on the main thread
  NullDebug debug;
  Win32Shell shell(debug);
  std::int32_t hr = 1;
  auto list = shell.CreateTaskbarList(hr);
  if (!list) {
    // A system without a taskbar: the failure comes back, as the program expects.
    EXPECT_LT(hr, 0);
    GTEST_SKIP() << "no taskbar list here (hr " << std::hex << hr << ")";
  }
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(list->ActivateTab(platform::TopWindow::Main), E_HANDLE) << "no window known yet";
  const HWND window = ::CreateWindowExW(0, L"STATIC", L"nimbo", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                        ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  shell.SetWindowResolver([window](platform::TopWindow) { return window; });
  auto with_window = shell.CreateTaskbarList(hr);
  ASSERT_NE(with_window, nullptr);
  EXPECT_NE(with_window->UnregisterTab(platform::TopWindow::Application), E_HANDLE);
  ::DestroyWindow(window);
}

}  // namespace
}  // namespace nimbo::win32
