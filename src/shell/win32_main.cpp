// The nimbo program on Windows: the win32 platform, the desktop host (Win32
// window and WebView2 views) and the entry. The program logic is the same as
// on Linux; only the backends differ.
#include "platform/platform.h"
#include "platform/win32/desktop/win32_desktop_host.h"
#include "platform/win32/win32_install_folder.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_security.h"
#include "shell/entry.h"
#include "shell/portal_window.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything loads a library: the program runs elevated.
  nimbo::win32::RestrictDllSearchToSystemFolder();
  // The installer's step: no platform, no window, no lock.
  if (nimbo::win32::IsSecureInstallFolderCommand()) return nimbo::win32::SecureInstallFolder();
  // Before any window: sizes then follow each monitor's DPI.
  nimbo::win32::Win32DesktopHost::EnablePerMonitorDpi();
  nimbo::win32::Win32Platform win;
  nimbo::platform::Install(&win.Get());
  const int exit_code = nimbo::shell::RunEntry([&win] {
    // The main form "TfNimbo" receives the hand-offs of later starts.
    win.instance().UseMainWindow();
    nimbo::win32::Win32DesktopHost host(
        win.Get(), [&win](const COPYDATASTRUCT* record) { return win.instance().Receive(record); });
    // The taskbar calls name the main form or the hidden application window;
    // what they do to the latter (hiding it among others) leaves the main
    // form on screen.
    win.shell().SetWindowResolver([&host](nimbo::platform::TopWindow window) {
      return window == nimbo::platform::TopWindow::Main ? host.ui().MainHandle() : host.ui().ApplicationHandle();
    });
    nimbo::shell::RunMainWindow();
    win.shell().SetWindowResolver(nullptr);
  });
  nimbo::platform::Install(nullptr);
  return exit_code;
}
