// The title view: the web view "WVBrowser_Title" across the top of the main
// window, its console bridge (the title page's commands) and the timer that
// creates its browser once the browser runtime is ready. The title page
// defines select_catagory, so the category views script it through here.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "browser/console_bridge.h"
#include "platform/platform.h"

namespace nimbo::shell {

class TitleView {
 public:
  struct Handlers {
    // A command the title page sent (compact JSON text).
    std::function<void(const std::string&)> on_page_command;
    // Whether a page address belongs to the service; only those pages send commands.
    std::function<bool(std::string_view)> is_service_origin;
    // Every completed navigation, after Loaded() has become true.
    std::function<void()> on_navigation_completed;
  };

  // Makes the creation timer (disabled); the web view comes with CreateComponent.
  explicit TitleView(Handlers handlers);
  ~TitleView();
  TitleView(const TitleView&) = delete;
  TitleView& operator=(const TitleView&) = delete;

  // The view's component in parent, its browser not created yet.
  void CreateComponent(platform::Panel& parent);
  // With the browser runtime ready, creates the browser on DefaultUrl(); with
  // it failed, shows its error; otherwise retries from the creation timer.
  void CreateWhenRuntimeReady();
  void DisableZoomControl();

  // DefaultUrl() := url, then the created browser navigates there.
  void Navigate(const std::string& url);
  void ClearLoaded() { loaded_ = false; }
  // Runs a script in the title page (fire and forget); nothing without a view.
  void RunScript(const std::string& script);
  // The main window moved: the view follows its parent.
  void OnParentMoved();

  const platform::Timer& CreationTimer() const { return *creation_timer_; }
  // A navigation has completed since the last ClearLoaded().
  bool Loaded() const { return loaded_; }
  // The title page's address, used when the browser is created.
  const std::string& DefaultUrl() const { return default_url_; }

 private:
  void CreateBrowser();
  void OnCreationTimer();
  void OnCreated();
  void OnNavigationCompleted();

  Handlers handlers_;
  std::unique_ptr<platform::Timer> creation_timer_;
  std::unique_ptr<platform::WebView> view_;
  browser::ConsoleBridge bridge_;
  bool loaded_ = false;
  std::string default_url_;
};

}  // namespace nimbo::shell
