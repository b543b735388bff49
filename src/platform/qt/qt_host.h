// The Linux desktop host: the Qt application object with its loop, the user
// interface and the web views, put into an existing platform table in place
// of the headless services. Created on the main thread by the first copy only.
#pragma once

#include <memory>

#include "platform/platform.h"
#include "platform/qt/qt_event_loop.h"
#include "platform/qt/qt_ui.h"
#include "platform/qt/qt_webview.h"

class QApplication;
class QWebEngineProfile;

namespace nimbo::qt {

class QtHost {
 public:
  // True when a display can be opened (DISPLAY or WAYLAND_DISPLAY set, or an
  // explicit QT_QPA_PLATFORM).
  static bool DisplayAvailable();

  // Sets the process environment Qt and its web engine read at start-up:
  // Chromium's sandbox off only when running as root, no background traffic
  // of the embedded browser, and a session bus address that cannot start a
  // bus of its own. Call before the application object exists.
  static void PrepareEnvironment();

  // Creates the application object and fills loop, ui and webviews of
  // `platform`; the previous entries come back when the host is destroyed.
  QtHost(int& argc, char** argv, platform::Platform& platform);
  ~QtHost();
  QtHost(const QtHost&) = delete;
  QtHost& operator=(const QtHost&) = delete;

  QtUi& ui() { return *ui_; }

 private:
  platform::Platform& platform_;
  platform::Platform saved_;
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<QWebEngineProfile> engine_warmup_;
  std::unique_ptr<QtEventLoop> loop_;
  std::unique_ptr<QtUi> ui_;
  std::unique_ptr<QtWebViews> webviews_;
};

}  // namespace nimbo::qt
