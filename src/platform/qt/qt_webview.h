// Web views on Qt WebEngine. The console bridge's two DevTools calls are
// served by the page's console hook: "Console.enable" completes at once and
// "Console.messageAdded" delivers every console message, whatever its level,
// as the DevTools event would ({"message":{"source","level","text",...}}).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/webview.h"

class QWebEngineProfile;

namespace nimbo::qt {

class QtUi;

class QtWebViewLoader final : public platform::WebViewLoader {
 public:
  bool Start(const platform::WebViewEnvironmentOptions& options) override;
  bool Initialized() const override { return initialized_; }
  bool InitializationError() const override { return failed_; }
  std::string ErrorMessage() const override { return error_; }

  // The profile every view uses (the user data folder), once started.
  QWebEngineProfile* Profile() const { return profile_; }

 private:
  bool initialized_ = false;
  bool failed_ = false;
  std::string error_;
  QWebEngineProfile* profile_ = nullptr;
};

class QtWebViews final : public platform::WebViews {
 public:
  // With the setting NIMBO_SCREENSHOT (a PNG path), the window is saved there
  // shortly after the title view and a card have first finished loading, and
  // the path is printed; with NIMBO_EXIT_AFTER_SCREENSHOT=1 the program then
  // ends. This lets a run without a screen show that the launcher works.
  explicit QtWebViews(QtUi& ui);
  ~QtWebViews() override;
  std::unique_ptr<platform::WebView> CreateView(platform::HostId host, const std::string& name,
                                                platform::WebViewEvents events) override;
  platform::WebViewLoader& Loader() override { return loader_; }

 private:
  void OnFirstLoad(const std::string& view_name);

  QtUi& ui_;
  QtWebViewLoader loader_;
  std::vector<std::string> loaded_views_;
  bool screenshot_scheduled_ = false;
};

}  // namespace nimbo::qt
