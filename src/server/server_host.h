// What the start-up handshake and the self-update need from the main window.
// PortalWindow implements it.
#pragma once

#include <string>

#include "platform/ui.h"

namespace nimbo::server {

class UpdateStatusWindow;

class ServerHost {
 public:
  virtual ~ServerHost() = default;

  // The main window (category panel, title host).
  virtual platform::MainWindow& MainWindow() = 0;
  // TestMode of the shared state.
  virtual bool TestMode() const = 0;
  // The browser runtime bootstrap (common/browser_runtime.h); true when the
  // loader was started.
  virtual bool StartBrowserRuntime() = 0;
  // The view switch; the handshake calls it with "nimbo_init" and the scale.
  virtual void ShowView(const std::string& view_type, int scale) = 0;
  // Marks the title page as not loaded (a new page is on its way).
  virtual void ClearTitleLoaded() = 0;
  // The title browser's default address := url, then navigate it there.
  virtual void NavigateTitleView(const std::string& url) = 0;
  // The status window owned by the main window (created on first use).
  virtual UpdateStatusWindow& StatusForm() = 0;
};

}  // namespace nimbo::server
