// The host's side of the page protocol: the commands that pages send (through
// the title view's and the cards' console bridges) and the audio-service
// watcher's report, which answers the portal page and the title page.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace nimbo::shell {

class CategoryViews;

class PageCommands {
 public:
  // window is closed by "close"; views switch for the view commands and
  // receive the scripts of the audio-service report.
  PageCommands(platform::MainWindow& window, CategoryViews& views);
  PageCommands(const PageCommands&) = delete;
  PageCommands& operator=(const PageCommands&) = delete;

  // One command, as the JSON text a page wrote; anything that is not a
  // command object is ignored, a failing command is logged.
  void Handle(const std::string& message);
  // The audio-service watcher's report ("start", "stop"). Called on the
  // watcher thread; the work for "stop" is posted to the main thread.
  void HandleAudioServiceStatus(const std::string& status);

 private:
  platform::MainWindow& window_;
  CategoryViews& views_;
  // Work posted to the main thread holds a weak reference to this token, so
  // work that runs after the window is gone is left alone.
  std::shared_ptr<PageCommands*> alive_;
};

}  // namespace nimbo::shell
