#include "platform/qt/qt_host.h"

#include <QApplication>
#include <QWebEngineProfile>

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace nimbo::qt {

bool QtHost::DisplayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

void QtHost::PrepareEnvironment() {
  // Chromium's sandbox refuses to run as root (containers, CI); an ordinary
  // account keeps it.
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  // No background traffic of the embedded browser: the launcher only talks to
  // the service's own servers.
  std::string flags = "--disable-background-networking --disable-component-update --no-first-run";
  if (const char* extra = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) flags = std::string(extra) + " " + flags;
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
  // Without a session bus address, the first window shown asks D-Bus for the
  // accessibility bus and libdbus tries to launch a bus itself, forking this
  // many-threaded process; that child can hang and with it the window, for
  // good. Use the user's bus where one runs, and otherwise say there is none.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0') {
    std::string address = "disabled:";
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
      struct stat st {};
      const std::string socket = std::string(runtime) + "/bus";
      if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) address = "unix:path=" + socket;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
}

QtHost::QtHost(int& argc, char** argv, platform::Platform& platform)
    : platform_(platform), saved_(platform) {
  PrepareEnvironment();
  QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  app_ = std::make_unique<QApplication>(argc, argv);
  // Bring the web engine up now (a profile that keeps nothing on disk is the
  // cheapest way to start it): its helper processes then start on the other
  // core while the launcher talks to its server and builds the window,
  // instead of after all that, when the first view is created.
  engine_warmup_ = std::make_unique<QWebEngineProfile>();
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
  engine_warmup_.reset();
  app_.reset();
}

}  // namespace nimbo::qt
