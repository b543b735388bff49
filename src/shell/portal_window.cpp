// PortalWindow: the parts wired together, start-up, show, window messages,
// the start-up timers and close.
#include "shell/portal_window.h"

#include <exception>
#include <filesystem>

#include "common/browser_runtime.h"
#include "common/debug_log.h"
#include "common/folders.h"
#include "common/settings.h"
#include "common/shared_state.h"
#include "common/system_identity.h"
#include "desktop/shortcuts.h"
#include "desktop/taskbar.h"
#include "platform/path_utf8.h"
#include "server/handshake.h"
#include "server/update.h"
#include "shell/engine_cleanup.h"
#include "shell/entry.h"
#include "shell/install_record.h"
#include "shell/server_info.h"

namespace nimbo::shell {

namespace {

platform::Platform& Sys() { return platform::Sys(); }

std::filesystem::path ExecutablePath() { return Sys().shell->GetExecutablePath(); }

}  // namespace

PortalWindow::PortalWindow()
    : window_(Sys().ui->CreateMainWindow()),
      title_({.on_page_command = [this](const std::string& cmd) { HandlePageCommand(cmd); },
              .is_service_origin = [this](std::string_view url) { return IsServiceOrigin(url); },
              .on_navigation_completed = [this] { StartViewForProcess(); }}),
      audio_list_refresh_timer_(Sys().loop->CreateTimer(1, [this] { OnAudioListRefreshTimer(); })),
      views_(window_, *this, title_),
      shortcut_icons_timer_(Sys().loop->CreateTimer(1000, [this] { OnShortcutIconsTimer(); })),
      taskbar_reload_timer_(Sys().loop->CreateTimer(2000, [this] { OnTaskbarReloadTimer(); })),
      commands_(window_, views_) {
  window_.SetClientSize(821, 475);
  window_.SetBorderWidth(3);
  platform::Panel& category_panel = window_.CategoryPanel();
  category_panel.SetHeight(24);
  category_panel.SetVisible(false);
  views_.AddCategoryButtons(category_panel);
  platform::Panel& title_parent = window_.TitleHost();
  title_parent.SetHeight(47);
  title_.CreateComponent(title_parent);

  window_.SetOnCloseQuery([this](bool& can_close) { OnCloseQuery(can_close); });
  window_.SetOnClose([this] { OnClose(); });
  window_.SetOnQueryEndSession([this] { return OnQueryEndSession(); });
  window_.SetOnMove([this] { OnMove(); });

  soundboost::SetHost(this);
}

// The parts go in the reverse of their order: the page commands first (so no
// posted report reaches a part that is gone), the cards' views before the
// title view.
PortalWindow::~PortalWindow() { soundboost::SetHost(nullptr); }

// ---- Start-up ----

void PortalWindow::OnCreate() {
  platform::Platform& sys = Sys();
  common::SharedState& state = common::State();
  const std::filesystem::path exe = ExecutablePath();

  std::string app_dir = platform::PathToUtf8(exe.parent_path());
  if (app_dir.empty() || app_dir.back() != std::filesystem::path::preferred_separator) {
    app_dir += std::filesystem::path::preferred_separator;
  }
  state.AppDir = app_dir;

  desktop::WritePinnedShortcut();

  state.MacAddress = common::GetMacAddress();
  common::GetPublicIP();
  if (!state.PublicIP.empty() && state.PublicIP == common::TestNetworkIP()) state.TestMode = true;

  state.AppVersion = common::GetAppVersionStr(exe);
  RecordInstalledVersion(state.AppVersion);

  // The updater a self-update left behind: unpacked into the code folder
  // (an older build unpacked it beside the program).
  for (const std::filesystem::path& folder : {platform::PathFromUtf8(state.AppDir), common::CodeFolder()}) {
    if (folder.empty()) continue;
    const std::filesystem::path updater = folder / server::UpdaterFileName();
    if (sys.files->FileExists(updater)) sys.files->DeleteFile(updater);
  }

  if (!server::QueryServer(server::ConfigAddress(common::AdServerHome(), state.AppType), *this)) {
    sys.loop->Terminate();
  }

  common::RegisterChromePath();
  taskbar_reload_timer_->SetEnabled(true);
}

bool PortalWindow::StartBrowserRuntime() { return common::StartBrowserRuntime(); }

void PortalWindow::OnShow() {
  try {
    title_.CreateWhenRuntimeReady();
  } catch (const std::exception& e) {
    common::WriteDebugLog(false, [&] { return std::string("[FormShow] - ") + e.what(); });
  }
  title_.DisableZoomControl();
}

// The title page has loaded: the view this copy starts with, chosen by its
// process name.
void PortalWindow::StartViewForProcess() {
  try {
    desktop::StartForProcessName(*this, common::FileNameOf(platform::PathToUtf8(ExecutablePath())));
  } catch (const std::exception& e) {
    common::WriteDebugLog(false, [&] { return std::string("[TitleNavigationCompleted] - ") + e.what(); });
  }
}

// ---- Hosts ----

bool PortalWindow::TestMode() const { return common::State().TestMode; }

std::string PortalWindow::PortalHome() const { return common::PortalHome(); }

bool PortalWindow::IsServiceOrigin(std::string_view page_url) const {
  const std::optional<json::Value>& config = common::State().ServerConfig;
  return browser::ServiceOrigins::FromService(common::AdServerHome(), common::PortalHome(),
                                              config ? &*config : nullptr)
      .Contains(page_url);
}

server::UpdateStatusWindow& PortalWindow::StatusForm() {
  if (!status_form_) status_form_ = std::make_unique<server::UpdateStatusWindow>();
  return *status_form_;
}

// ---- Window messages ----

void PortalWindow::OnHandOff(const platform::HandOffRecord& record) {
  HandleHandOff(record, [this](const std::string& view_type) { ShowView(view_type, ServerScale()); });
}

bool PortalWindow::OnQueryEndSession() {
  bool can_close = true;
  OnCloseQuery(can_close);
  return can_close;
}

void PortalWindow::OnMove() { title_.OnParentMoved(); }

// ---- Timers ----

void PortalWindow::OnAudioListRefreshTimer() {
  audio_list_refresh_timer_->SetEnabled(false);
  try {
    soundboost::InstallOnRenderDevices();
  } catch (const std::exception& e) {
    common::WriteDebugLog(false, [&] { return std::string("Timer_Reflash_AudioList : ") + e.what(); });
  }
}

void PortalWindow::OnShortcutIconsTimer() {
  shortcut_icons_timer_->SetEnabled(false);
  desktop::PrepareShortcutIcons();
}

void PortalWindow::OnTaskbarReloadTimer() {
  taskbar_reload_timer_->SetEnabled(false);
  desktop::ReloadTaskbar([](std::uint32_t ms) { common::WaitWithMessages(ms); });
}

// ---- Close ----

void PortalWindow::OnCloseQuery(bool& can_close) {
  can_close = true;
  // A close asked for again while the sequence waits must not start it twice.
  if (in_exit_sequence_) return;
  if (soundboost::ConfigCopyExists()) ExitSequence();
}

void PortalWindow::ExitSequence() {
  struct Running {
    bool& flag;
    explicit Running(bool& f) : flag(f) { flag = true; }
    ~Running() { flag = false; }
  } running(in_exit_sequence_);

  window_.Hide();
  soundboost::ReleaseNotificationClient();
  UndoSoundBoostInstallation();
  soundboost::ClearConfigCopy();
}

void PortalWindow::OnClose() {
  common::State().ServerConfig.reset();
  DeleteUnpackedEngineFiles();
}

// ---- The first copy ----

void RunMainWindow() {
  platform::Platform& sys = Sys();
  PortalWindow window;
  sys.instance->Listen([&window](const platform::HandOffRecord& record) { window.OnHandOff(record); });
  window.OnCreate();
  if (!sys.loop->Terminated()) {
    window.MainWindow().CenterOnScreen();
    window.MainWindow().Show();
    window.OnShow();
    sys.loop->Run();
  }
}

}  // namespace nimbo::shell
