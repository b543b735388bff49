// TfNimbo: components, start-up, show, window messages, timers and close.
#include "shell/unimbo_main.h"

#include <array>
#include <exception>
#include <filesystem>

#include "browser/browser_frame.h"
#include "common/browser_runtime.h"
#include "common/debug_log.h"
#include "common/settings.h"
#include "common/shared_state.h"
#include "common/toolbox.h"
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

// The engine files unpacked beside the program; FormClose removes them. The
// two support library names are no longer packed, but older versions
// unpacked them, so they are still removed.
#ifdef _WIN32
constexpr std::string_view kLibrarySuffix = ".dll";
#else
constexpr std::string_view kLibrarySuffix = ".so";
#endif
constexpr std::array<std::string_view, 3> kEngineFiles = {"libfftw3f-3", "libsndfile-1", "MivexEqualizer"};

platform::Platform& Sys() { return platform::Sys(); }

std::filesystem::path ExecutablePath() { return Sys().shell->GetExecutablePath(); }

}  // namespace

TfNimbo::TfNimbo()
    : fNimbo(Sys().ui->CreateMainWindow()),
      category_panel(fNimbo.CategoryPanel()),
      WVWindowParent_Title(fNimbo.TitleHost()),
      BrowserPageCtrl(fNimbo.Cards()),
      title_bridge_(
          "Nimbo", [this](const std::string& cmd) { Process_Command(cmd); },
          [this](std::string_view url) { return IsServiceOrigin(url); }),
      alive_(std::make_shared<TfNimbo*>(this)) {
  platform::EventLoop& loop = *Sys().loop;
  Timer1 = loop.CreateTimer(300, [this] { Timer1Timer(); });
  Timer_Reflash_AudioList = loop.CreateTimer(1, [this] { Timer_Reflash_AudioListTimer(); });
  Timer_SoundBoost_Init = loop.CreateTimer(100, [this] { Timer_SoundBoost_InitTimer(); });
  Timer_Select_Catagory = loop.CreateTimer(3000, [this] { Timer_Select_CatagoryTimer(); });
  Timer_MakeApp = loop.CreateTimer(1000, [this] { Timer_MakeAppTimer(); });
  Timer_ReloadTaskbar = loop.CreateTimer(2000, [this] { Timer_ReloadTaskbarTimer(); });

  fNimbo.SetClientSize(821, 475);
  fNimbo.SetBorderWidth(3);
  category_panel.SetHeight(24);
  category_panel.SetVisible(false);
  AddCategoryButtons();
  WVWindowParent_Title.SetHeight(47);

  platform::WebViewEvents events;
  events.on_created = [this] { WVBrowser_nimboAfterCreated(); };
  events.on_initialization_error = [this](const std::string& error) {
    WVBrowser_nimboInitializationError(error);
  };
  events.on_navigation_completed = [this](bool success) { WVBrowser_TitleNavigationCompleted(success); };
  events.on_devtools_event = [this](int id, const std::string& params) { title_bridge_.OnEvent(id, params); };
  events.on_devtools_method_completed = [this](int id, std::int32_t hr, const std::string& result) {
    title_bridge_.OnMethodCompleted(id, hr, result);
  };
  WVBrowser_Title = Sys().webviews->CreateView(WVWindowParent_Title.Host(), "WVBrowser_Title", std::move(events));
  title_bridge_.Attach(WVBrowser_Title.get());

  fNimbo.SetOnCloseQuery([this](bool& can_close) { FormCloseQuery(can_close); });
  fNimbo.SetOnClose([this] { FormClose(); });
  fNimbo.SetOnQueryEndSession([this] { return WMQueryEndSession(); });
  fNimbo.SetOnMove([this] { WMMove(); });

  soundboost::SetHost(this);
}

TfNimbo::~TfNimbo() {
  soundboost::SetHost(nullptr);
  // The cards' views go before the window's components they live in.
  FCard_nimbo.reset();
  FCard_section.reset();
  title_bridge_.Attach(nullptr);
}

void TfNimbo::AddCategoryButtons() {
  category_panel.AddButton("Button_nimbo", "nimbo", [this] { Button_nimboClick(); });
  category_panel.AddButton("button_soundboost", "발소리 증폭", [this] { button_soundboostClick(); });
  category_panel.AddButton("Button_ott", "OTT", [this] { Button_ottClick(); });
  category_panel.AddButton("Button_NetFlix", "넷플릭스", [this] { Button_NetFlixClick(); });
  category_panel.AddButton("Button_Tving", "티빙", [this] { Button_TvingClick(); });
  category_panel.AddButton("Button2", "nimbo", [this] { Button2Click(); });
  category_panel.AddButton("Button1", "section", [this] { Button1Click(); });
  category_panel.AddButton("Button3", "Button3", [this] { Button3Click(); });
}

// ---- Start-up ----

void TfNimbo::FormCreate() {
  platform::Platform& sys = Sys();
  common::SharedState& state = common::State();
  const std::filesystem::path exe = ExecutablePath();

  std::string app_dir = platform::PathToUtf8(exe.parent_path());
  if (app_dir.empty() || app_dir.back() != std::filesystem::path::preferred_separator) {
    app_dir += std::filesystem::path::preferred_separator;
  }
  state.AppDir = app_dir;

  desktop::Write_Pinned_Shortcut();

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

  if (!server::Check_ServerAlive(server::ConfigAddress(common::AdServerHome(), state.AppType), *this)) {
    sys.loop->Terminate();
  }

  common::Change_ChomePath();
  Timer_ReloadTaskbar->SetEnabled(true);
}

bool TfNimbo::Process_Application_Initalize() { return common::Process_Application_Initalize(); }

void TfNimbo::Navigate_Title(const std::string& url_) {
  title_default_url_ = url_;
  if (WVBrowser_Title && WVBrowser_Title->Created()) WVBrowser_Title->Navigate(url_);
}

void TfNimbo::CreateTitleView() {
  if (WVBrowser_Title && !WVBrowser_Title->Created()) WVBrowser_Title->CreateBrowser(title_default_url_);
}

void TfNimbo::FormShow() {
  try {
    platform::WebViewLoader& loader = Sys().webviews->Loader();
    if (loader.InitializationError()) {
      Sys().ui->ShowMessage(loader.ErrorMessage());
    } else if (loader.Initialized()) {
      CreateTitleView();
    } else {
      Timer1->SetEnabled(true);
    }
  } catch (const std::exception& e) {
    common::WriteDebugLog(false, [&] { return std::string("[FormShow] - ") + e.what(); });
  }
  if (WVBrowser_Title) WVBrowser_Title->SetZoomControlEnabled(false);
}

void TfNimbo::Timer1Timer() {
  Timer1->SetEnabled(false);
  if (Sys().webviews->Loader().Initialized()) {
    CreateTitleView();
  } else {
    Timer1->SetEnabled(true);
  }
}

void TfNimbo::WVBrowser_nimboAfterCreated() {
  WVBrowser_Title->UpdateHostSize();
  WVBrowser_Title->FocusHost();
  title_bridge_.OnAfterCreated();
}

void TfNimbo::WVBrowser_nimboInitializationError(const std::string& error_message) {
  Sys().ui->ShowMessage(error_message);
}

void TfNimbo::WVBrowser_TitleNavigationCompleted(bool /*success*/) {
  FDocComp_tiTle = true;
  try {
    desktop::Start_Nimbo_for_processname(*this, common::FileNameOf(platform::PathToUtf8(ExecutablePath())));
  } catch (const std::exception& e) {
    common::WriteDebugLog(false, [&] { return std::string("[TitleNavigationCompleted] - ") + e.what(); });
  }
}

// ---- Hosts ----

bool TfNimbo::TestMode() const { return common::State().TestMode; }

std::string TfNimbo::PortalHome() const { return common::PortalHome(); }

bool TfNimbo::IsServiceOrigin(std::string_view page_url) const {
  const std::optional<json::Value>& config = common::State().ServerConfig;
  return browser::ServiceOrigins::FromService(common::AdServerHome(), common::PortalHome(),
                                              config ? &*config : nullptr)
      .Contains(page_url);
}

server::TfStatus& TfNimbo::StatusForm() {
  if (!status_form_) status_form_ = std::make_unique<server::TfStatus>();
  return *status_form_;
}

void TfNimbo::RunPortalScript(const std::string& script) {
  if (!FCard_nimbo) return;
  browser::TBrowserFrame* frame = FCard_nimbo->FBrowserFrame();
  if (frame != nullptr && frame->WVBrowser1() != nullptr) frame->WVBrowser1()->ExecuteScript(script);
}

void TfNimbo::PopupMenu_shortcut(platform::Point position) {
  Sys().ui->PopupMenu(desktop::ShortcutMenu(), position, [](int tag) { desktop::On_ShortcutMenuClick(tag); });
}

// ---- Window messages ----

void TfNimbo::WMCopyData(const platform::HandOffRecord& record) {
  HandleHandOff(record, [this](const std::string& view_type) { Process_View_Nimbo(view_type, ServerScale()); });
}

bool TfNimbo::WMQueryEndSession() {
  bool can_close = true;
  FormCloseQuery(can_close);
  return can_close;
}

void TfNimbo::WMMove() {
  if (WVBrowser_Title) WVBrowser_Title->NotifyParentWindowPositionChanged();
}

// ---- Timers ----

void TfNimbo::Timer_Reflash_AudioListTimer() {
  Timer_Reflash_AudioList->SetEnabled(false);
  try {
    soundboost::Get_SoundRender_Devices();
  } catch (const std::exception& e) {
    common::WriteDebugLog(false, [&] { return std::string("Timer_Reflash_AudioList : ") + e.what(); });
  }
}

void TfNimbo::Timer_MakeAppTimer() {
  Timer_MakeApp->SetEnabled(false);
  desktop::Make_SoundBoostAndOtt_Files();
}

void TfNimbo::Timer_ReloadTaskbarTimer() {
  Timer_ReloadTaskbar->SetEnabled(false);
  desktop::Reload_Taskbar([](std::uint32_t ms) { common::WaitWithMessages(ms); });
}

// ---- Category buttons ----

void TfNimbo::RunButton(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    Sys().ui->ShowMessage(e.what());
  }
}

void TfNimbo::Button_nimboClick() { RunButton([this] { Process_View_Nimbo("nimbo", ServerScale()); }); }
void TfNimbo::button_soundboostClick() {
  RunButton([this] { Process_View_Nimbo("soundboost", ServerScale()); });
}
void TfNimbo::Button_ottClick() { RunButton([this] { Process_View_Nimbo("ott", ServerScale()); }); }
void TfNimbo::Button_NetFlixClick() { RunButton([this] { Process_View_Nimbo("netflix", ServerScale()); }); }
void TfNimbo::Button_TvingClick() { RunButton([this] { Process_View_Nimbo("tving", ServerScale()); }); }
void TfNimbo::Button2Click() { RunButton([this] { View_Nimbo_Browser(""); }); }
void TfNimbo::Button1Click() { RunButton([this] { View_Section_Browser(ServerInfoString("section_url")); }); }
void TfNimbo::Button3Click() {
  RunButton([] {
    desktop::TaskBarIcon_Reflash();
    desktop::Active_TaskBarTab();
  });
}

// ---- Close ----

void TfNimbo::FormCloseQuery(bool& CanClose) {
  CanClose = true;
  // A close asked for again while the sequence waits must not start it twice.
  if (in_exit_sequence_) return;
  if (soundboost::ConfigCopyExists()) ExitSequence();
}

void TfNimbo::ExitSequence() {
  struct Running {
    bool& flag;
    explicit Running(bool& f) : flag(f) { flag = true; }
    ~Running() { flag = false; }
  } running(in_exit_sequence_);

  fNimbo.Hide();
  soundboost::ReleaseNotificationClient();
  UndoSoundBoostInstallation();
  soundboost::ClearConfigCopy();
}

void UndoSoundBoostInstallation() {
  platform::Platform& sys = Sys();
  const common::SharedState& state = common::State();

  soundboost::Uninit_EqualizerEngine();

  // Only the backup this run exported (or, for the uninstaller's teardown,
  // the one a killed run left) in the administrators-only code folder goes
  // back, from the very bytes its check read.
  const std::filesystem::path backup = soundboost::BackupFilePath();
  if (soundboost::RenderBackupTaken() && !backup.empty()) {
    ImportCheckedBackup(backup);
  } else {
    common::WriteDebugLog(true, "Restore backup : no backup was taken in this run, nothing imported");
  }
  if (!backup.empty() && sys.files->FileExists(backup)) sys.files->DeleteFile(backup);
  soundboost::ForgetRenderBackup();

  if (sys.services != nullptr) {
    sys.services->RestartAudioService();
  } else {
    common::WriteDebugLog(true, "FormClose : no audio service here, not restarted");
  }

  soundboost::ClearRegisteredDevices();

  const std::filesystem::path eq_data = platform::PathFromUtf8(state.AppDir) / "eq_data";
  const bool deleted = common::DeleteDirectoryTree(eq_data);
  common::WriteDebugLog(true, "delete " + platform::PathToUtf8(eq_data) + " : " + (deleted ? "성공" : "실패"));
}

void TfNimbo::FormClose() {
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
  if (code.empty()) return true;
  bool all_gone = true;
  for (const std::string_view name : kEngineFiles) {
    const std::filesystem::path file = code / platform::PathFromUtf8(std::string(name) + std::string(kLibrarySuffix));
    if (sys.files->FileExists(file) && !sys.files->DeleteFile(file)) all_gone = false;
  }
  return all_gone;
}

// ---- The first copy ----

void RunMainWindow() {
  platform::Platform& sys = Sys();
  TfNimbo window;
  sys.instance->Listen([&window](const platform::HandOffRecord& record) { window.WMCopyData(record); });
  window.FormCreate();
  if (!sys.loop->Terminated()) {
    window.fNimbo.CenterOnScreen();
    window.fNimbo.Show();
    window.FormShow();
    sys.loop->Run();
  }
}

}  // namespace nimbo::shell
