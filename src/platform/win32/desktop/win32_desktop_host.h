// The Windows desktop host: the Win32 user interface and the WebView2 web
// views, put into an existing platform table (whose loop stays the one the
// platform made). Created on the main thread by the first copy only.
#pragma once

#include <functional>
#include <memory>

#include "platform/platform.h"
#include "platform/win32/desktop/win32_ui.h"
#include "platform/win32/desktop/win32_webview.h"

namespace nimbo::win32 {

class Win32DesktopHost {
 public:
  // Makes the process per-monitor DPI aware where the system offers it
  // (Windows 10 1703 and later, then 8.1; nothing before). Call before any
  // window exists.
  static void EnablePerMonitorDpi();

  // copy_data receives the main form's WM_COPYDATA (the instance channel's).
  Win32DesktopHost(platform::Platform& platform, std::function<LRESULT(const COPYDATASTRUCT*)> copy_data);
  ~Win32DesktopHost();
  Win32DesktopHost(const Win32DesktopHost&) = delete;
  Win32DesktopHost& operator=(const Win32DesktopHost&) = delete;

  Win32Ui& ui() { return *ui_; }
  Win32WebViews& webviews() { return *webviews_; }

 private:
  platform::Platform& platform_;
  platform::Platform saved_;
  std::unique_ptr<Win32Ui> ui_;
  std::unique_ptr<Win32WebViews> webviews_;
};

}  // namespace nimbo::win32
