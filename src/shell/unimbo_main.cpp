// PortalWindow: components, start-up, show, window messages, timers and close.
#include "shell/unimbo_main.h"

#include <array>
#include <exception>
#include <filesystem>

#include "browser/browser_frame.h"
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
#include "shell/entry.h"
#include "shell/install_record.h"
#include "shell/reg_backup.h"
#include "shell/server_info.h"
#include "soundboost/engine_install.h"

namespace nimbo::shell {

namespace {

// The engine files unpacked beside the program; OnClose removes them. The
// two support library names are no longer packed, but older versions
// unpacked them, so they are still removed.
#ifdef _WIN32
constexpr std::string_view kLibrarySuffix = ".dll";
#else
constexpr std::string_view kLibrarySuffix = ".so";
#endif
// DeleteUnpackedEngineFiles appends kLibrarySuffix to each name, so "MivexEqualizer" becomes
// "MivexEqualizer.dll" on Windows and "MivexEqualizer.so" elsewhere.
constexpr std::array<std::string_view, 3> kEngineFiles = {"libfftw3f-3", "libsndfile-1", "MivexEqualizer"};

platform::Platform& Sys() { return platform::Sys(); }

std::filesystem::path ExecutablePath() { return Sys().shell->GetExecutablePath(); }

}  // namespace

// The category, title and card panels are taken from window_, so window_ has to be built before
// them. The title bridge's callbacks capture this and only run once the title page sends a
// command.
PortalWindow::PortalWindow()
    : window_(Sys().ui->CreateMainWindow()),
      category_panel_(window_.CategoryPanel()),
      title_parent_(window_.TitleHost()),
      card_panel_(window_.Cards()),
      title_bridge_(
          "Nimbo", [this](const std::string& cmd) { HandlePageCommand(cmd); },
          [this](std::string_view url) { return IsServiceOrigin(url); }),
      alive_(std::make_shared<PortalWindow*>(this)) {
  platform::EventLoop& loop = *Sys().loop;
  // Intervals are in milliseconds. Each timer handler below first disables its own timer, so each
  // one acts as a single delayed call. The only exception is the title view timer, which
  // re-enables itself while the browser runtime is not ready.
  title_view_timer_ = loop.CreateTimer(300, [this] { OnTitleViewTimer(); });
  // A 1 ms interval makes the render-device install run almost at once after the timer is enabled,
  // but from the event loop rather than from the caller's stack.
  audio_list_refresh_timer_ = loop.CreateTimer(1, [this] { OnAudioListRefreshTimer(); });
  sound_boost_start_timer_ = loop.CreateTimer(100, [this] { OnSoundBoostStartTimer(); });
  category_select_timer_ = loop.CreateTimer(3000, [this] { OnCategorySelectTimer(); });
  shortcut_icons_timer_ = loop.CreateTimer(1000, [this] { OnShortcutIconsTimer(); });
  taskbar_reload_timer_ = loop.CreateTimer(2000, [this] { OnTaskbarReloadTimer(); });

  window_.SetClientSize(821, 475);
  window_.SetBorderWidth(3);
  category_panel_.SetHeight(24);
  category_panel_.SetVisible(false);
  AddCategoryButtons();
  title_parent_.SetHeight(47);

  platform::WebViewEvents events;
  events.on_created = [this] { OnTitleViewCreated(); };
  events.on_initialization_error = [this](const std::string& error) {
    OnTitleViewCreationFailed(error);
  };
  events.on_navigation_completed = [this](bool success) { OnTitleNavigationCompleted(success); };
  events.on_devtools_event = [this](int id, const std::string& params) { title_bridge_.OnEvent(id, params); };
  events.on_devtools_method_completed = [this](int id, std::int32_t hr, const std::string& result) {
    title_bridge_.OnMethodCompleted(id, hr, result);
  };
  // Only the component is made here; the browser inside it is created later, by OnShow or the
  // title view timer, once the runtime is ready.
  title_view_ = Sys().webviews->CreateView(title_parent_.Host(), "WVBrowser_Title", std::move(events));
  title_bridge_.Attach(title_view_.get());

  window_.SetOnCloseQuery([this](bool& can_close) { OnCloseQuery(can_close); });
  window_.SetOnClose([this] { OnClose(); });
  // Ending the session goes through the same close query as closing the window. The answer
  // returned is whether the session may end.
  window_.SetOnQueryEndSession([this] { return OnQueryEndSession(); });
  window_.SetOnMove([this] { OnMove(); });

  // Registers this window with the sound boost. The destructor clears the registration before
  // anything else is torn down.
  soundboost::SetHost(this);
}

PortalWindow::~PortalWindow() {
  soundboost::SetHost(nullptr);
  // The cards' views go before the window's components they live in.
  portal_card_.reset();
  section_card_.reset();
  // Leaves the bridge without a view pointer before title_view_ is destroyed along with the other
  // members.
  title_bridge_.Attach(nullptr);
}

void PortalWindow::AddCategoryButtons() {
  category_panel_.AddButton("Button_nimbo", "nimbo", [this] { OnPortalButtonClick(); });
  category_panel_.AddButton("button_soundboost", "발소리 증폭", [this] { OnSoundBoostButtonClick(); });
  category_panel_.AddButton("Button_ott", "OTT", [this] { OnOttButtonClick(); });
  category_panel_.AddButton("Button_NetFlix", "넷플릭스", [this] { OnNetflixButtonClick(); });
  category_panel_.AddButton("Button_Tving", "티빙", [this] { OnTvingButtonClick(); });
  category_panel_.AddButton("Button2", "nimbo", [this] { OnPortalCardButtonClick(); });
  category_panel_.AddButton("Button1", "section", [this] { OnSectionCardButtonClick(); });
  category_panel_.AddButton("Button3", "Button3", [this] { OnTaskbarButtonClick(); });
}

// ---- Start-up ----

void PortalWindow::OnCreate() {
  // The steps depend on order: AppDir is set before anything that builds paths on it, and the
  // server query comes last but one.
  platform::Platform& sys = Sys();
  common::SharedState& state = common::State();
  const std::filesystem::path exe = ExecutablePath();

  std::string app_dir = platform::PathToUtf8(exe.parent_path());
  if (app_dir.empty() || app_dir.back() != std::filesystem::path::preferred_separator) {
    // AppDir always ends in a separator, so for an executable in D:\apps AppDir is D:\apps\; an
    // empty parent path yields just the separator.
    app_dir += std::filesystem::path::preferred_separator;
  }
  state.AppDir = app_dir;

  desktop::WritePinnedShortcut();

  state.MacAddress = common::GetMacAddress();
  common::GetPublicIP();
  // A public address that could not be found is empty and never turns test mode on.
  if (!state.PublicIP.empty() && state.PublicIP == common::TestNetworkIP()) state.TestMode = true;

  state.AppVersion = common::GetAppVersionStr(exe);
  RecordInstalledVersion(state.AppVersion);

  // The updater a self-update left behind: unpacked into the code folder
  // (an older build unpacked it beside the program).
  for (const std::filesystem::path& folder : {platform::PathFromUtf8(state.AppDir), common::CodeFolder()}) {
    // CodeFolder() may be empty. Without this skip, the updater name alone would be a path
    // relative to the current directory.
    if (folder.empty()) continue;
    const std::filesystem::path updater = folder / server::UpdaterFileName();
    if (sys.files->FileExists(updater)) sys.files->DeleteFile(updater);
  }

  if (!server::QueryServer(server::ConfigAddress(common::AdServerHome(), state.AppType), *this)) {
    // A failed server query stops the event loop, so RunMainWindow never shows the window. The
    // rest of OnCreate still runs.
    sys.loop->Terminate();
  }

  common::RegisterChromePath();
  taskbar_reload_timer_->SetEnabled(true);
}

bool PortalWindow::StartBrowserRuntime() { return common::StartBrowserRuntime(); }

void PortalWindow::NavigateTitleView(const std::string& url) {
  title_default_url_ = url;
  // As in TitleView::Navigate, the address is only stored until the browser exists;
  // CreateTitleView opens it there.
  if (title_view_ && title_view_->Created()) title_view_->Navigate(url);
}

void PortalWindow::CreateTitleView() {
  // Does nothing once the browser exists, so both the timer and OnShow may call it.
  if (title_view_ && !title_view_->Created()) title_view_->CreateBrowser(title_default_url_);
}

// Any exception from the loader checks is logged with the "[FormShow]" prefix, and the zoom
// control is still turned off whenever a view exists.
void PortalWindow::OnShow() {
  try {
    platform::WebViewLoader& loader = Sys().webviews->Loader();
    if (loader.InitializationError()) {
      Sys().ui->ShowMessage(loader.ErrorMessage());
    } else if (loader.Initialized()) {
      CreateTitleView();
    } else {
      title_view_timer_->SetEnabled(true);
    }
  } catch (const std::exception& e) {
    common::WriteDebugLog(false, [&] { return std::string("[FormShow] - ") + e.what(); });
  }
  if (title_view_) title_view_->SetZoomControlEnabled(false);
}

void PortalWindow::OnTitleViewTimer() {
  title_view_timer_->SetEnabled(false);
  // Polls every 300 ms until the loader is ready. The loop never checks for an initialization
  // error.
  if (Sys().webviews->Loader().Initialized()) {
    CreateTitleView();
  } else {
    title_view_timer_->SetEnabled(true);
  }
}

void PortalWindow::OnTitleViewCreated() {
  title_view_->UpdateHostSize();
  title_view_->FocusHost();
  title_bridge_.OnAfterCreated();
}

void PortalWindow::OnTitleViewCreationFailed(const std::string& error_message) {
  Sys().ui->ShowMessage(error_message);
}

void PortalWindow::OnTitleNavigationCompleted(bool /*success*/) {
  // Set before the process-name start-up, so title_loaded_ is true even when that start-up throws.
  // Its exception is logged and does not leave the navigation event.
  title_loaded_ = true;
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
  // The set of service origins is rebuilt from the current configuration on each call; without a
  // configuration, FromService gets a null pointer.
  return browser::ServiceOrigins::FromService(common::AdServerHome(), common::PortalHome(),
                                              config ? &*config : nullptr)
      .Contains(page_url);
}

server::UpdateStatusWindow& PortalWindow::StatusForm() {
  // Made on first use; every later call returns the same window.
  if (!status_form_) status_form_ = std::make_unique<server::UpdateStatusWindow>();
  return *status_form_;
}

void PortalWindow::RunPortalScript(const std::string& script) {
  // Without a portal card, or with a card whose frame has no view, the script is dropped without
  // notice.
  if (!portal_card_) return;
  browser::BrowserFrame* frame = portal_card_->Frame();
  if (frame != nullptr && frame->View() != nullptr) frame->View()->ExecuteScript(script);
}

void PortalWindow::ShowShortcutMenu(platform::Point position) {
  Sys().ui->PopupMenu(desktop::ShortcutMenu(), position, [](int tag) { desktop::OnShortcutMenuClick(tag); });
}

// ---- Window messages ----

void PortalWindow::OnHandOff(const platform::HandOffRecord& record) {
  // The scale is read anew from the server's "info" object for every view the hand-off shows.
  HandleHandOff(record, [this](const std::string& view_type) { ShowView(view_type, ServerScale()); });
}

bool PortalWindow::OnQueryEndSession() {
  bool can_close = true;
  OnCloseQuery(can_close);
  return can_close;
}

void PortalWindow::OnMove() {
  if (title_view_) title_view_->NotifyParentWindowPositionChanged();
}

// ---- Timers ----

void PortalWindow::OnAudioListRefreshTimer() {
  // Exceptions from the install are logged under the "Timer_Reflash_AudioList" prefix and not
  // rethrown, so the event loop goes on.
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
  // The taskbar reload is given a wait that keeps handling window messages, so the window stays
  // responsive while it waits.
  desktop::ReloadTaskbar([](std::uint32_t ms) { common::WaitWithMessages(ms); });
}

// ---- Category buttons ----

void PortalWindow::RunButton(const std::function<void()>& action) {
  // Every category button runs through here. An exception, such as ServerInfo's "ServerConfig : no
  // info object", becomes a message box instead of leaving the click handler.
  try {
    action();
  } catch (const std::exception& e) {
    Sys().ui->ShowMessage(e.what());
  }
}

void PortalWindow::OnPortalButtonClick() { RunButton([this] { ShowView("nimbo", ServerScale()); }); }
void PortalWindow::OnSoundBoostButtonClick() {
  RunButton([this] { ShowView("soundboost", ServerScale()); });
}
void PortalWindow::OnOttButtonClick() { RunButton([this] { ShowView("ott", ServerScale()); }); }
void PortalWindow::OnNetflixButtonClick() { RunButton([this] { ShowView("netflix", ServerScale()); }); }
void PortalWindow::OnTvingButtonClick() { RunButton([this] { ShowView("tving", ServerScale()); }); }
void PortalWindow::OnPortalCardButtonClick() { RunButton([this] { ShowPortalCard(""); }); }
void PortalWindow::OnSectionCardButtonClick() { RunButton([this] { ShowSectionCard(ServerInfoString("section_url")); }); }
void PortalWindow::OnTaskbarButtonClick() {
  RunButton([] {
    desktop::RefreshTaskbarIcon();
    desktop::ActivateTaskbarTab();
  });
}

// ---- Close ----

void PortalWindow::OnCloseQuery(bool& can_close) {
  // The close is never refused. The sound boost is only undone first, and only when its config
  // copy exists.
  can_close = true;
  // A close asked for again while the sequence waits must not start it twice.
  if (in_exit_sequence_) return;
  if (soundboost::ConfigCopyExists()) ExitSequence();
}

void PortalWindow::ExitSequence() {
  // The flag is set for the whole sequence. The destructor clears it again even when one of the
  // steps throws.
  struct Running {
    bool& flag;
    explicit Running(bool& f) : flag(f) { flag = true; }
    ~Running() { flag = false; }
  } running(in_exit_sequence_);

  // The window is hidden first, so it is gone from the screen while the engine is removed and the
  // audio service restarts.
  window_.Hide();
  soundboost::ReleaseNotificationClient();
  UndoSoundBoostInstallation();
  soundboost::ClearConfigCopy();
}

void UndoSoundBoostInstallation() {
  platform::Platform& sys = Sys();
  const common::SharedState& state = common::State();

  // The engine is uninstalled before the render-device backup is imported. The audio service is
  // restarted only after both.
  soundboost::UninstallEqualizerEngine();

  // Only the backup this run exported (or, for the uninstaller's teardown,
  // the one a killed run left) in the administrators-only code folder goes
  // back, from the very bytes its check read.
  const std::filesystem::path backup = soundboost::BackupFilePath();
  // The backup is imported only when this run recorded that a backup was taken and a backup path
  // exists. Otherwise the reason is logged.
  if (soundboost::RenderBackupTaken() && !backup.empty()) {
    ImportCheckedBackup(backup);
  } else {
    common::WriteDebugLog(true, "Restore backup : no backup was taken in this run, nothing imported");
  }
  // The backup file is deleted whether or not it was imported, and the record of it is dropped
  // right after.
  if (!backup.empty() && sys.files->FileExists(backup)) sys.files->DeleteFile(backup);
  soundboost::ForgetRenderBackup();

  // A platform without an audio service has services null; the restart is then skipped and logged.
  if (sys.services != nullptr) {
    sys.services->RestartAudioService();
  } else {
    common::WriteDebugLog(true, "FormClose : no audio service here, not restarted");
  }

  soundboost::ClearRegisteredDevices();

  // Built on AppDir, so AppDir must already be set, as OnCreate and RunTeardown both do first.
  const std::filesystem::path eq_data = platform::PathFromUtf8(state.AppDir) / "eq_data";
  const bool deleted = common::DeleteDirectoryTree(eq_data);
  common::WriteDebugLog(true, "delete " + platform::PathToUtf8(eq_data) + " : " + (deleted ? "성공" : "실패"));
}

void PortalWindow::OnClose() {
  // After this reset, ServerInfo throws, and references it handed out earlier no longer point to a
  // live value.
  common::State().ServerConfig.reset();
  DeleteUnpackedEngineFiles();
}

bool DeleteUnpackedEngineFiles() {
  platform::Platform& sys = Sys();
  // Another identity of the program that has the sound boost plays through
  // these files.
  if (soundboost::SoundBoostOwnedElsewhere()) return true;
  // The engine files were unpacked into the code folder.
  const std::filesystem::path code = common::CodeFolder();
  // Without a code folder there is nothing to delete, which counts as done.
  if (code.empty()) return true;
  bool all_gone = true;
  for (const std::string_view name : kEngineFiles) {
    const std::filesystem::path file = code / platform::PathFromUtf8(std::string(name) + std::string(kLibrarySuffix));
    // A missing file counts as gone. A failed delete only clears all_gone, and the loop still
    // tries the remaining files. RunTeardown retries the whole call while the result is false.
    if (sys.files->FileExists(file) && !sys.files->DeleteFile(file)) all_gone = false;
  }
  return all_gone;
}

// ---- The first copy ----

void RunMainWindow() {
  platform::Platform& sys = Sys();
  PortalWindow window;
  // Hand-off records are routed to this window before OnCreate runs. The listener captures window
  // by reference and so relies on it living until this function returns.
  sys.instance->Listen([&window](const platform::HandOffRecord& record) { window.OnHandOff(record); });
  window.OnCreate();
  // The window is centred and shown, and OnShow runs, only when OnCreate did not stop the loop.
  // Run then blocks until the loop ends.
  if (!sys.loop->Terminated()) {
    window.MainWindow().CenterOnScreen();
    window.MainWindow().Show();
    window.OnShow();
    sys.loop->Run();
  }
}

}  // namespace nimbo::shell
