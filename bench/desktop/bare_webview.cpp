// The reference for the host's start-up and memory: the least a program can
// do to show a page, a window holding one Qt WebEngine view that loads the URL
// given as its argument, with the same environment and Chromium switches as the host.
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

#include <cstdio>

#include "platform/qt/qt_host.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: nimbo-bare-webview URL\n");
    return 2;
  }
  // The same process environment and switches the launcher's host sets.
  nimbo::qt::QtHost::PrepareEnvironment();
  QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QWebEngineView view;
  view.resize(821, 475);
  view.show();
  view.load(QUrl(QString::fromUtf8(argv[1])));
  return QApplication::exec();
}
