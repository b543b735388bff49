// What a browser frame and tab need from the main window. PortalWindow implements
// it; the browser pieces never reach into the main window otherwise.
#pragma once

#include <string>
#include <string_view>

#include "common/settings.h"
#include "platform/ui.h"

namespace nimbo::browser {

class BrowserHost {
 public:
  virtual ~BrowserHost() = default;

  // The main window's command dispatcher; gets the compact JSON text.
  virtual void HandlePageCommand(const std::string& message) = 0;
  // The main window: card panel, title host, category panel, caption, bounds.
  virtual platform::MainWindow& MainWindow() = 0;
  // TestMode of the shared state (the category panel is shown).
  virtual bool TestMode() const = 0;
  // PortalHome, the portal's root address shown in the window caption.
  virtual std::string PortalHome() const = 0;
  // Whether a page address belongs to the service (see ServiceOrigins).
  virtual bool IsServiceOrigin(std::string_view page_url) const = 0;
  // The kind of build whose rules the views follow (the schemes of the
  // service's pages, the browser's own tools): the program's own kind.
  virtual common::SettingsKind BuildKind() const { return common::BuildSettingsKind(); }
};

}  // namespace nimbo::browser
