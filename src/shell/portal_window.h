// PortalWindow, the program's main window "TfNimbo": its life cycle (creation,
// show, close query, close and the exit sequence, hand-offs, the end of the
// session) and the start-up timers. Its other roles are parts it owns and
// wires together: the title view, the category views (cards and categories)
// and the page commands. It is the host of the browser cards, of the
// start-up handshake, of the start-up view choice and of the sound boost,
// and hands each host call to the part that does the job.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "browser/browser_host.h"
#include "desktop/startup_identity.h"
#include "platform/instance.h"
#include "platform/platform.h"
#include "server/server_host.h"
#include "shell/category_views.h"
#include "shell/page_commands.h"
#include "shell/title_view.h"
#include "soundboost/soundboost.h"

namespace nimbo::server {
class UpdateStatusWindow;
}

namespace nimbo::shell {

class PortalWindow final : public browser::BrowserHost,
                           public server::ServerHost,
                           public desktop::StartupHost,
                           public soundboost::SoundBoostHost {
 public:
  // The window and its components (all timers disabled, the title view's
  // component made but its browser not created), the form events wired, the
  // sound boost host installed. The creation handler is OnCreate.
  PortalWindow();
  ~PortalWindow() override;
  PortalWindow(const PortalWindow&) = delete;
  PortalWindow& operator=(const PortalWindow&) = delete;

  // Life-cycle handlers of the window.
  void OnCreate();
  void OnShow();
  void OnCloseQuery(bool& can_close);
  void OnClose();

  // Window messages.
  void OnHandOff(const platform::HandOffRecord& record);
  bool OnQueryEndSession();
  void OnMove();

  // browser::BrowserHost, server::ServerHost
  void HandlePageCommand(const std::string& message) override { commands_.Handle(message); }
  platform::MainWindow& MainWindow() override { return window_; }
  bool TestMode() const override;
  std::string PortalHome() const override;
  bool IsServiceOrigin(std::string_view page_url) const override;
  bool StartBrowserRuntime() override;
  void ShowView(const std::string& view_type, int scale) override { views_.ShowView(view_type, scale); }
  void ClearTitleLoaded() override { title_.ClearLoaded(); }
  void NavigateTitleView(const std::string& url) override { title_.Navigate(url); }
  server::UpdateStatusWindow& StatusForm() override;
  // desktop::StartupHost
  void ArmShortcutIconsTimer() override { shortcut_icons_timer_->SetEnabled(true); }
  // soundboost::SoundBoostHost
  void RunPortalScript(const std::string& script) override { views_.RunPortalScript(script); }
  void OnAudioSvcInfo(const std::string& status) override { commands_.HandleAudioServiceStatus(status); }
  void ArmAudioListRefresh() override { audio_list_refresh_timer_->SetEnabled(true); }

  // The parts, for the tests.
  const TitleView& Title() const { return title_; }
  CategoryViews& Views() { return views_; }
  const CategoryViews& Views() const { return views_; }

  // Read access to the start-up timers, for the tests.
  const platform::Timer& AudioListRefreshTimer() const { return *audio_list_refresh_timer_; }
  const platform::Timer& ShortcutIconsTimer() const { return *shortcut_icons_timer_; }
  const platform::Timer& TaskbarReloadTimer() const { return *taskbar_reload_timer_; }

 private:
  void ExitSequence();
  void StartViewForProcess();
  void OnAudioListRefreshTimer();
  void OnShortcutIconsTimer();
  void OnTaskbarReloadTimer();

  // The parts are declared in the order their timers were always made in;
  // the cards (in views_) go before the title view when the window goes.
  platform::MainWindow& window_;
  TitleView title_;
  std::unique_ptr<platform::Timer> audio_list_refresh_timer_;
  CategoryViews views_;
  std::unique_ptr<platform::Timer> shortcut_icons_timer_;
  std::unique_ptr<platform::Timer> taskbar_reload_timer_;
  PageCommands commands_;

  std::unique_ptr<server::UpdateStatusWindow> status_form_;
  bool in_exit_sequence_ = false;
};

// The first copy's life: the main window is created and its creation handler
// run; unless that ended the application, the window is shown centred and the
// message loop runs until the window has closed. Hand-offs of later starts go
// to the window's WM_COPYDATA handler.
void RunMainWindow();

}  // namespace nimbo::shell
