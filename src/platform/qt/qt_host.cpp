#include "platform/qt/qt_host.h"

#include <QApplication>

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace nimbo::qt {

bool QtHost::DisplayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

QtHost::QtHost(int& argc, char** argv, platform::Platform& platform)
    : platform_(platform), saved_(platform) {
  // Chromium's sandbox refuses to run as root (containers, CI); an ordinary
  // account keeps it.
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  // No background traffic of the embedded browser: the launcher only talks to
  // the service's own servers.
  std::string flags = "--disable-background-networking --disable-component-update --no-first-run";
  if (const char* extra = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) flags = std::string(extra) + " " + flags;
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
  QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  app_ = std::make_unique<QApplication>(argc, argv);
  app_->setQuitOnLastWindowClosed(false);
  loop_ = std::make_unique<QtEventLoop>();
  ui_ = std::make_unique<QtUi>();
  webviews_ = std::make_unique<QtWebViews>(*ui_);
  platform_.loop = loop_.get();
  platform_.ui = ui_.get();
  platform_.webviews = webviews_.get();
}

QtHost::~QtHost() {
  platform_.loop = saved_.loop;
  platform_.ui = saved_.ui;
  platform_.webviews = saved_.webviews;
  webviews_.reset();
  ui_.reset();
  loop_.reset();
  app_.reset();
}

}  // namespace nimbo::qt
