// Web views on Qt WebEngine. The console bridge's two DevTools calls are
// served by the page's console hook: "Console.enable" completes at once and
// "Console.messageAdded" delivers every console message, whatever its level,
// as the DevTools event would ({"message":{"source","level","text",...}}).
#pragma once

#include <memory>
#include <string>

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
  explicit QtWebViews(QtUi& ui);
  ~QtWebViews() override;
  std::unique_ptr<platform::WebView> CreateView(platform::HostId host, const std::string& name,
                                                platform::WebViewEvents events) override;
  platform::WebViewLoader& Loader() override { return loader_; }

 private:
  QtUi& ui_;
  QtWebViewLoader loader_;
};

}  // namespace nimbo::qt
