// PortalWindow, the program's main window: its components, its start-up and close
// handlers, the page command protocol and the switching between views. It is
// the host of the browser cards, of the start-up handshake, of the start-up
// view choice and of the sound boost.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "browser/browser_host.h"
#include "browser/console_bridge.h"
#include "common/json.h"
#include "desktop/startup_identity.h"
#include "platform/instance.h"
#include "platform/platform.h"
#include "server/server_host.h"
#include "soundboost/soundboost.h"

namespace nimbo::browser {
class BrowserCard;
}
namespace nimbo::server {
class UpdateStatusWindow;
}

namespace nimbo::shell {

class PortalWindow final : public browser::BrowserHost,
                      public server::ServerHost,
                      public desktop::StartupHost,
                      public soundboost::SoundBoostHost {
 public:
  // The window and its components (all timers disabled,
  // the title view's component made but its browser not created), the form
  // events wired, the sound boost host installed. The creation handler is
  // OnCreate.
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

  // Page commands and the audio-service watcher's report.
  void HandlePageCommand(const std::string& message) override;
  void HandleAudioServiceStatus(const std::string& status);

  // Views and categories.
  void ShowView(const std::string& view_type, int scale) override;
  void ShowPortalCard(const std::string& url);
  void ShowSectionCard(const std::string& url);
  std::uint32_t NextTabId();

  // Timer handlers.
  void OnTitleViewTimer();
  void OnAudioListRefreshTimer();
  void OnSoundBoostStartTimer();
  void OnCategorySelectTimer();
  void OnShortcutIconsTimer();
  void OnTaskbarReloadTimer();

  // Title view events.
  void OnTitleViewCreated();
  void OnTitleViewCreationFailed(const std::string& error_message);
  void OnTitleNavigationCompleted(bool success);

  // Category button handlers.
  void OnPortalButtonClick();
  void OnSoundBoostButtonClick();
  void OnOttButtonClick();
  void OnNetflixButtonClick();
  void OnTvingButtonClick();
  void OnPortalCardButtonClick();
  void OnSectionCardButtonClick();
  void OnTaskbarButtonClick();

  // browser::BrowserHost, server::ServerHost
  platform::MainWindow& MainWindow() override { return window_; }
  bool TestMode() const override;
  std::string PortalHome() const override;
  bool IsServiceOrigin(std::string_view page_url) const override;
  bool StartBrowserRuntime() override;
  void ClearTitleLoaded() override { title_loaded_ = false; }
  void NavigateTitleView(const std::string& url) override;
  server::UpdateStatusWindow& StatusForm() override;
  // desktop::StartupHost
  void ArmShortcutIconsTimer() override { shortcut_icons_timer_->SetEnabled(true); }
  // soundboost::SoundBoostHost
  void RunPortalScript(const std::string& script) override;
  void OnAudioSvcInfo(const std::string& status) override { HandleAudioServiceStatus(status); }
  void ArmAudioListRefresh() override { audio_list_refresh_timer_->SetEnabled(true); }

  // Read access to the state and the timers, for the views and the tests.
  const platform::Timer& TitleViewTimer() const { return *title_view_timer_; }
  const platform::Timer& AudioListRefreshTimer() const { return *audio_list_refresh_timer_; }
  const platform::Timer& SoundBoostStartTimer() const { return *sound_boost_start_timer_; }
  const platform::Timer& CategorySelectTimer() const { return *category_select_timer_; }
  const platform::Timer& ShortcutIconsTimer() const { return *shortcut_icons_timer_; }
  const platform::Timer& TaskbarReloadTimer() const { return *taskbar_reload_timer_; }
  bool TitleLoaded() const { return title_loaded_; }
  const std::string& Category() const { return category_; }
  browser::BrowserCard* PortalCard() const { return portal_card_.get(); }
  browser::BrowserCard* SectionCard() const { return section_card_.get(); }
  std::uint32_t LastTabId() const { return last_tab_id_; }
  // The title page's address, used when the title view is created.
  const std::string& TitleDefaultUrl() const { return title_default_url_; }

 private:
  void ExitSequence();
  void ArmCategoryTimer(std::uint32_t interval_ms);
  void MakeCard(std::unique_ptr<browser::BrowserCard>& card, const std::string& url, const char* browser_type);
  void CaptionFromCard(const browser::BrowserCard& card);
  void CreateTitleView();
  void ShowShortcutMenu(platform::Point position);
  void RunButton(const std::function<void()>& action);
  void AddCategoryButtons();

  // Components.
  platform::MainWindow& window_;
  platform::Panel& category_panel_;
  platform::Panel& title_parent_;
  platform::CardPanel& card_panel_;
  std::unique_ptr<platform::WebView> title_view_;
  std::unique_ptr<platform::Timer> title_view_timer_;
  std::unique_ptr<platform::Timer> audio_list_refresh_timer_;
  std::unique_ptr<platform::Timer> sound_boost_start_timer_;
  std::unique_ptr<platform::Timer> category_select_timer_;
  std::unique_ptr<platform::Timer> shortcut_icons_timer_;
  std::unique_ptr<platform::Timer> taskbar_reload_timer_;

  bool title_loaded_ = false;
  std::string category_;
  std::unique_ptr<browser::BrowserCard> portal_card_;
  std::unique_ptr<browser::BrowserCard> section_card_;
  std::uint32_t last_tab_id_ = 0;

  std::string title_default_url_;
  browser::ConsoleBridge title_bridge_;
  std::unique_ptr<server::UpdateStatusWindow> status_form_;
  bool in_exit_sequence_ = false;
  // Work posted to the main thread holds a weak reference to this token, so
  // a window that is gone by the time the work runs is left alone.
  std::shared_ptr<PortalWindow*> alive_;
};

// ExitSequence's undoing of the sound boost installation, without the window:
// the engine's teardown (UninstallEqualizerEngine over registered_devices), the
// render-device backup imported and deleted, the audio service restarted,
// registered_devices cleared and AppDir's "eq_data" deleted. The uninstall
// teardown runs it too, for a run that never reached its close.
void UndoSoundBoostInstallation();

// OnClose's step: deletes the engine libraries unpacked into AppDir. False
// when one of them is still there (held by the audio service, say).
bool DeleteUnpackedEngineFiles();

// The first copy's life: the main window is created and its creation handler
// run; unless that ended the application, the window is shown centred and the
// message loop runs until the window has closed. Hand-offs of later starts go
// to the window's WM_COPYDATA handler.
void RunMainWindow();

}  // namespace nimbo::shell
