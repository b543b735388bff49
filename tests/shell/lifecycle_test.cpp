// The main window's life on the fake platform: creation with the handshake,
// showing and the title view, the window messages, and the close sequence
// with its order, its once-only rule and the check of the registry backup.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/folders.h"
#include "common/registry_edit.h"
#include "platform/text.h"
#include "shell/engine_cleanup.h"
#include "shell/reg_backup.h"
#include "shell_fixture.h"
#include "soundboost/engine_install.h"
#include "support/platform_names.h"

namespace nimbo::shell::testing {
namespace {

constexpr const char* kConfigAddress = "http://127.0.0.1:18080/inst/mivex_ott.html?apptype=nimbo";
// The backup and the engine live in the administrators-only code folder.
const std::string kCode = std::string("/ProgramData") + nimbo::testing::kPathSeparator + "Nimbo";
const std::string kBackup = kCode + nimbo::testing::kPathSeparator + "Audio_Render.Reg";
// The equalizer configuration is the code folder's too.
constexpr const char* kEqData = "/ProgramData/Nimbo/eq_data";
const std::string kEqDataText = kCode + nimbo::testing::kPathSeparator + "eq_data";
using nimbo::testing::kLibrarySuffix;
using nimbo::testing::kPathSeparator;
using nimbo::testing::kProgramSuffix;

// The engine's libraries beside the program, named the platform's way.
std::vector<std::string> EngineFileNames() {
  std::vector<std::string> names;
  for (const char* name : {"libfftw3f-3", "libsndfile-1", "MivexEqualizer"}) names.push_back(name + std::string(kLibrarySuffix));
  return names;
}

// A browser runtime where the platform's runtime search finds it: the Qt
// WebEngine core library in a system library folder on Linux, msedge.dll
// with its version resource under the Microsoft folder on Windows.
void AddBrowserRuntime(fake::FakePlatform& fake) {
#ifdef _WIN32
  fake.files.SetFileVersion("/Program Files (x86)/Microsoft/Edge/Application/120.0.2210.91/msedge.dll",
                            {120, 0, 2210, 91});
#else
  fake.files.AddFile("/usr/lib/x86_64-linux-gnu/libQt6WebEngineCore.so.6.4.2", "core");
#endif
}

std::string RegFile(std::string_view keys_body) {
  const std::string text = "Windows Registry Editor Version 5.00\r\n\r\n" + std::string(keys_body);
  const platform::Bytes bytes = platform::Utf16ToBytes(platform::Utf8ToUtf16(text));
  std::string file("\xFF\xFE");
  file.append(bytes.begin(), bytes.end());
  return file;
}

class LifecycleTest : public ShellTest {
 protected:
  // The sound boost as its first run leaves it: config_copy, the devices,
  // the backup, the unpacked engine folder and files.
  // The code folder as the program made it in an earlier step of the run.
  void CodeFolderMade() { fake.files.PrepareAdminOnlyFolder(platform::PathFromUtf8("/ProgramData/Nimbo")); }
  void InitialisedSoundBoost(const std::string& backup_keys) {
    CodeFolderMade();
    soundboost::State().config_copy = soundboost::Lines{"Preamp: 0 DB"};
    soundboost::State().registered_devices = std::vector<std::string>{"{0.0.0.00000000}.{a}"};
    fake.files.AddFile(kBackup, RegFile(backup_keys));
    soundboost::AdoptRenderBackup();
    fake.files.AddFile(std::string(kEqData) + "/config/equalizer.txt", "Preamp: 0 DB");
  }
  void EngineFiles() {
    CodeFolderMade();
    for (const std::string& name : EngineFileNames()) {
      fake.files.AddFile("/ProgramData/Nimbo/" + name, "x");
    }
  }
  bool EngineFilesGone() {
    for (const std::string& name : EngineFileNames()) {
      if (fake.files.IsFile("/ProgramData/Nimbo/" + name)) return false;
    }
    return true;
  }
  std::string RenderKey() { return "[" + std::string(kRenderDevicesKey) + "\\{0.0.0.00000000}.{a}]\r\n"; }
};

// ---- Creation ----

TEST_F(LifecycleTest, AFailedHandshakeEndsWithoutAWindow) {
  fake.http.Respond(kConfigAddress, 200, "");
  common::State().ServerConfig.reset();
  window->OnCreate();
  EXPECT_TRUE(fake.loop.Terminated());
  // The executable's folder as the program keeps it: ending with the
  // platform's separator.
  EXPECT_EQ(common::State().AppDir, std::string("/Program Files/Nimbo") + kPathSeparator);
  EXPECT_EQ(common::State().AppVersion, "1.0.0.0");
  // Only the taskbar refresh is armed; no page was asked for.
  EXPECT_TRUE(window->TaskbarReloadTimer().Enabled());
  for (auto* timer : {&window->Title().CreationTimer(), &window->AudioListRefreshTimer(),
                      &window->Views().SoundBoostStartTimer(), &window->Views().CategorySelectTimer(),
                      &window->ShortcutIconsTimer()}) {
    EXPECT_FALSE(timer->Enabled());
  }
  EXPECT_FALSE(fake.log.Contains("CreateBrowser"));
  EXPECT_FALSE(fake.log.Contains("Window Show"));
}

TEST_F(LifecycleTest, RunMainWindowShowsNothingWhenTheHandshakeFails) {
  window.reset();  // RunMainWindow makes its own
  fake.http.Respond(kConfigAddress, 200, "[1,2]");
  RunMainWindow();
  EXPECT_FALSE(fake.log.Contains("Window Show"));
  EXPECT_FALSE(fake.log.Contains("WebView WVBrowser_Title CreateBrowser"));
  EXPECT_TRUE(fake.instance.Listening());
}

TEST_F(LifecycleTest, ASuccessfulHandshakePointsTheTitleViewAndSizesTheWindow) {
  AddBrowserRuntime(fake);
  fake.http.Respond(kConfigAddress, 200, kServerConfig);
  common::State().ServerConfig.reset();
  window->OnCreate();
  ASSERT_FALSE(fake.loop.Terminated()) << fake.log.Dump();
  EXPECT_EQ(window->Title().DefaultUrl(), "http://127.0.0.1:18080/sound_booster/navi.html");
  EXPECT_EQ(Form().FakeTitleHost().Height(), 40);
  EXPECT_EQ(Form().Bounds().Width(), 1200);
  EXPECT_EQ(Form().Bounds().Height(), 800);
  EXPECT_TRUE(common::State().NimboUrl.starts_with("http://127.0.0.1:18080/portal?br_type=edge&apptype=nimbo"))
      << common::State().NimboUrl;
  EXPECT_TRUE(window->TaskbarReloadTimer().Enabled());
  // Shown, the title view loads the title page.
  window->OnShow();
  EXPECT_EQ(fake.webviews.Find("WVBrowser_Title")->default_url, window->Title().DefaultUrl());
}

TEST_F(LifecycleTest, CreationDeletesALeftUpdaterAndSetsTestModeFromThePublicAddress) {
  const std::string updater = std::string("/Program Files/Nimbo/update_") + kProgramSuffix;
  const std::string unpacked = std::string("/ProgramData/Nimbo/update_") + kProgramSuffix;
  fake.files.AddFile(updater, "old updater");
  fake.files.PrepareAdminOnlyFolder(platform::PathFromUtf8("/ProgramData/Nimbo"));
  fake.files.AddFile(unpacked, "left by the last update");
  fake.http.Respond("http://127.0.0.1:18080/json", 200, R"({"ip":"203.0.113.7"})");
  window->OnCreate();
  EXPECT_FALSE(fake.files.IsFile(updater));
  EXPECT_FALSE(fake.files.IsFile(unpacked));
  EXPECT_EQ(common::State().PublicIP, "203.0.113.7");
  EXPECT_TRUE(common::State().TestMode);
}

// ---- Showing and the title view ----

class SlowRuntimeTest : public nimbo::testing::FakePlatformTest {
 protected:
  void SetUp() override {
    common::State().Reset();
    soundboost::ResetState();
    common::State().ServerConfig = json::ParseStrict(kServerConfig);
    window = std::make_unique<PortalWindow>();
  }
  void TearDown() override {
    window.reset();
    soundboost::ResetState();
    common::State().Reset();
    FakePlatformTest::TearDown();
  }
  std::unique_ptr<PortalWindow> window;
};

TEST_F(SlowRuntimeTest, TitleViewWaitsForTheRuntime) {
  window->NavigateTitleView("http://127.0.0.1:18080/sound_booster/navi.html");
  window->OnShow();
  EXPECT_TRUE(window->Title().CreationTimer().Enabled());
  fake::FakeWebViewState* title = fake.webviews.Find("WVBrowser_Title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->zoom_control_enabled, std::optional<bool>(false));
  const std::uint64_t ready_at = 1000;
  fake.loop.At(ready_at, [&] { fake.webviews.FakeLoader().CompleteInitialization(); });
  fake.loop.RunUntil([&] { return title->create_requested; }, 5000);
  ASSERT_TRUE(title->create_requested);
  EXPECT_LE(fake.loop.Now() - ready_at, 300u);
  EXPECT_EQ(title->default_url, "http://127.0.0.1:18080/sound_booster/navi.html");
  EXPECT_FALSE(window->Title().CreationTimer().Enabled());
}

TEST_F(SlowRuntimeTest, ARuntimeErrorIsShownAtShow) {
  fake.webviews.FakeLoader().FailInitialization("런타임 오류");
  window->OnShow();
  EXPECT_EQ(fake.ui.ShownMessages(), std::vector<std::string>{"런타임 오류"});
  EXPECT_FALSE(window->Title().CreationTimer().Enabled());
}

TEST_F(LifecycleTest, TheLoadedTitlePageOpensTheStartUpViewAndArmsTheConsole) {
  fake::FakeWebViewState& title = ReadyTitle();
  EXPECT_EQ(title.host_size_updates, 1);
  EXPECT_EQ(title.host_focus_count, 1);
  EXPECT_TRUE(title.HasSubscription("Console.messageAdded"));
  EXPECT_TRUE(window->Title().Loaded());
  // nimbo.exe without an argument: the portal view, icons a second later.
  EXPECT_EQ(window->Views().Category(), "nimbo");
  EXPECT_NE(window->Views().PortalCard(), nullptr);
  EXPECT_TRUE(window->ShortcutIconsTimer().Enabled());
  // Its console sends commands.
  EXPECT_TRUE(title.InjectConsoleMessage(R"({"command":"ott"})", "warning"));
  EXPECT_EQ(window->Views().Category(), "ott");
}

// A link or a redirect can take the title view to a page of anyone's; that
// page's console must not drive the launcher, the service's own pages must.
TEST_F(LifecycleTest, TheTitleViewTakesCommandsOnlyFromTheServicesPages) {
  fake::FakeWebViewState& title = ReadyTitle();
  ASSERT_EQ(window->Views().Category(), "nimbo");
  title.source = "https://example.com/navi.html";
  EXPECT_TRUE(title.InjectConsoleMessage(R"({"command":"ott"})", "warning"));
  EXPECT_EQ(window->Views().Category(), "nimbo");
  title.source = common::AdServerHome() + "/sound_booster/navi.html";
  EXPECT_TRUE(title.InjectConsoleMessage(R"({"command":"ott"})", "warning"));
  EXPECT_EQ(window->Views().Category(), "ott");
}

TEST_F(LifecycleTest, MovingTheWindowNotifiesOnlyTheTitleView) {
  fake::FakeWebViewState& title = ReadyTitle();
  Form().SimulateMove(10, 20);
  Form().SimulateMoving();
  EXPECT_EQ(title.parent_position_notifications, 2);
  ASSERT_NE(PortalView(), nullptr);
  EXPECT_EQ(PortalView()->parent_position_notifications, 0);
}

// ---- Closing ----

TEST_F(LifecycleTest, ClosingBeforeTheSoundBoostRunsNoExitSequence) {
  EngineFiles();
  fake.files.AddFile(kBackup, RegFile(RenderKey()));
  Form().Show();
  Form().Close();
  EXPECT_TRUE(Form().Closed());
  EXPECT_TRUE(fake.shell.CallsOf("regedit.exe").empty());
  EXPECT_TRUE(fake.shell.CallsOf("cmd.exe").empty());
  EXPECT_FALSE(fake.log.Contains("DeleteTree"));
  EXPECT_TRUE(fake.files.FileExists(kBackup));
  EXPECT_TRUE(EngineFilesGone());
  EXPECT_FALSE(common::State().ServerConfig.has_value());
}

TEST_F(LifecycleTest, AnAudioServiceRestartThatCannotStartIsLoggedAndTheCloseGoesOn) {
  fake.EmulateRegistryEditor();
  fake.shell.FailProgram("cmd.exe");
  InitialisedSoundBoost(RenderKey());
  EngineFiles();
  Form().Show();
  Form().Close();

  EXPECT_TRUE(fake.debug.Contains("nimbo.exe : FormClose : the audio service restart could not be started"))
      << fake.log.Dump();
  EXPECT_FALSE(fake.files.DirectoryExists(kEqData));
  EXPECT_TRUE(EngineFilesGone());
}

// A platform whose backend hosts the engine (Linux: the sound server)
// restarts it through that host; the service manager is not asked.
class RestartOnlyHost final : public platform::AudioEngineHost {
 public:
  explicit RestartOnlyHost(platform::LaunchResult result) : result_(result) {}
  platform::LaunchResult LeaveWithDependents() override { return platform::LaunchResult::kFailed; }
  bool Disengage(const StopRequested&) override { return false; }
  platform::EngageResult Engage(const StopRequested&) override { return platform::EngageResult::kUnavailable; }
  platform::LaunchResult Restart() override {
    ++restarts;
    return result_;
  }
  bool Engaged() override { return false; }
  int restarts = 0;

 private:
  platform::LaunchResult result_;
};

TEST_F(LifecycleTest, TheCloseRestartsTheEngineThroughThePlatformsOwnHost) {
  struct Case {
    const char* what;
    bool with_host;
    platform::LaunchResult result;
    bool with_services;
    const char* line;  // expected in the debug log; null: no restart line
  };
  const Case cases[] = {
      {"the host restarts", true, platform::LaunchResult::kStarted, false, nullptr},
      {"the host finds no sound server", true, platform::LaunchResult::kNotFound, false,
       "nimbo.exe : FormClose : the audio service restart could not be started"},
      {"a host of its own wins over the service manager", true, platform::LaunchResult::kStarted, true, nullptr},
      {"neither a host nor a service manager", false, platform::LaunchResult::kStarted, false,
       "nimbo.exe : FormClose : no audio service here, not restarted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.debug.Clear();
    RestartOnlyHost engine_host(c.result);
    fake.platform().engine_host = c.with_host ? &engine_host : nullptr;
    fake.platform().services = c.with_services ? &fake.services : nullptr;
    const std::size_t cmd_before = fake.shell.CallsOf("cmd.exe").size();
    UndoSoundBoostInstallation();
    fake.platform().engine_host = nullptr;
    fake.platform().services = &fake.services;

    EXPECT_EQ(engine_host.restarts, c.with_host ? 1 : 0);
    EXPECT_EQ(fake.shell.CallsOf("cmd.exe").size(), cmd_before) << "the service manager's restart ran";
    for (const char* line : {"nimbo.exe : FormClose : the audio service restart could not be started",
                             "nimbo.exe : FormClose : no audio service here, not restarted"}) {
      EXPECT_EQ(fake.debug.Contains(line), c.line != nullptr && std::string(c.line) == line) << line;
    }
  }
}

TEST_F(LifecycleTest, ClosingAfterTheSoundBoostRunsTheExitSequenceInOrder) {
  fake.EmulateRegistryEditor();
  InitialisedSoundBoost(RenderKey());
  EngineFiles();
  Form().Show();
  Form().Close();

  const auto& log = fake.log;
  ASSERT_TRUE(log.Contains("Window Hide")) << log.Dump();
  const auto regedit = fake.shell.CallsOf("regedit.exe");
  ASSERT_EQ(regedit.size(), 1u);
  EXPECT_TRUE(regedit[0].waited);
  EXPECT_EQ(regedit[0].show, platform::ShowCommand::Hide);
  // The import reads a private copy of the bytes that were checked.
  EXPECT_EQ(regedit[0].parameters, std::string("/s \"") + kBackup + ".import\"");
  const auto cmd = fake.shell.CallsOf("cmd.exe");
  ASSERT_EQ(cmd.size(), 1u);
  EXPECT_FALSE(cmd[0].waited);
  EXPECT_EQ(cmd[0].parameters, "/D /C net.exe stop \"audiosrv\" && net.exe start \"audiosrv\"");

  EXPECT_TRUE(log.Before("Window Hide", "DisableProtectedAudioDG")) << log.Dump();
  EXPECT_TRUE(log.Before("DisableProtectedAudioDG", "ShellExecuteAndWait open regedit.exe"));
  EXPECT_TRUE(log.Before("ShellExecuteAndWait open regedit.exe", "DeleteFile /ProgramData/Nimbo/Audio_Render.Reg"));
  EXPECT_TRUE(log.Before("DeleteFile /ProgramData/Nimbo/Audio_Render.Reg", "ShellExecute open cmd.exe"));
  EXPECT_TRUE(log.Before("ShellExecute open cmd.exe", "DeleteTree /ProgramData/Nimbo/eq_data"));
  EXPECT_TRUE(log.Before("DeleteTree /ProgramData/Nimbo/eq_data",
                         std::string("DeleteFile /ProgramData/Nimbo/MivexEqualizer") + kLibrarySuffix));

  EXPECT_FALSE(fake.files.FileExists(kBackup));
  EXPECT_FALSE(fake.files.FileExists(kBackup + ".import"));
  EXPECT_FALSE(fake.files.DirectoryExists(kEqData));
  EXPECT_TRUE(fake.debug.Contains("nimbo.exe : delete " + kEqDataText + " : 성공"));
  EXPECT_FALSE(soundboost::ConfigCopyExists());
  EXPECT_FALSE(soundboost::State().registered_devices.has_value());
  EXPECT_TRUE(EngineFilesGone());
  // The backup went back into the registry.
  EXPECT_TRUE(common::RegKeyExists(platform::RegRoot::LocalMachine,
                                   "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\{0.0.0.00000000}.{a}"));
}

TEST_F(LifecycleTest, AMissingEngineFolderIsLoggedAsAFailure) {
  InitialisedSoundBoost(RenderKey());
  fake.files.Remove(kEqData);
  Form().Close();
  EXPECT_TRUE(fake.debug.Contains("nimbo.exe : delete " + kEqDataText + " : 실패"));
  EXPECT_FALSE(soundboost::ConfigCopyExists());
}

// An older build wrote "eq_data" beside the program. The close removes it
// from an installation only administrators change, and leaves it alone in
// a folder a user can write, where what stands at the name (a link, say)
// may lead anywhere; the code folder's own is deleted in both cases.
class OlderEqDataTest : public LifecycleTest, public ::testing::WithParamInterface<std::pair<const char*, bool>> {};

TEST_P(OlderEqDataTest, GoesOnlyFromAnAdministratorsFolder) {
  const auto& [app_dir, deleted] = GetParam();
  common::State().AppDir = app_dir;
  InitialisedSoundBoost(RenderKey());
  const std::string old = std::string(app_dir) + "eq_data";
  fake.files.AddFile(old + "/config/equalizer.txt", "Preamp: 0 DB");
  Form().Close();
  EXPECT_FALSE(fake.files.DirectoryExists(kEqData));
  EXPECT_EQ(fake.files.DirectoryExists(old), !deleted);
  EXPECT_EQ(fake.log.Contains("DeleteTree " + old), deleted) << fake.log.Dump();
  if (!deleted) {
    EXPECT_EQ(fake.files.Read(old + "/config/equalizer.txt"), "Preamp: 0 DB");
  }
}

INSTANTIATE_TEST_SUITE_P(AppDirs, OlderEqDataTest,
                         ::testing::Values(std::pair<const char*, bool>{"/Program Files/Nimbo/", true},
                                           std::pair<const char*, bool>{"/Users/kim/Downloads/nimbo/", false}));

// A backup that names other keys is not imported by this elevated program.
TEST_F(LifecycleTest, ABackupNamingOtherKeysIsNotImported) {
  fake.EmulateRegistryEditor();
  InitialisedSoundBoost(RenderKey() +
                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n"
                        "\"evil\"=\"C:\\\\evil.exe\"\r\n");
  Form().Close();
  EXPECT_TRUE(fake.shell.CallsOf("regedit.exe").empty());
  EXPECT_TRUE(fake.debug.Contains("not imported"));
  EXPECT_FALSE(common::RegKeyExists(platform::RegRoot::LocalMachine,
                                    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"));
  // The rest of the sequence still runs.
  EXPECT_FALSE(fake.files.FileExists(kBackup));
  EXPECT_EQ(fake.shell.CallsOf("cmd.exe").size(), 1u);
  EXPECT_FALSE(soundboost::ConfigCopyExists());
}

// Only the backup this run exported goes back: a file that was there without
// this run's export (an earlier run's, or one planted) is never imported.
TEST_F(LifecycleTest, ABackupThisRunDidNotExportIsNotImported) {
  fake.EmulateRegistryEditor();
  InitialisedSoundBoost(RenderKey());
  soundboost::ForgetRenderBackup();
  Form().Close();
  EXPECT_TRUE(fake.shell.CallsOf("regedit.exe").empty());
  EXPECT_TRUE(fake.debug.Contains("no backup was taken in this run"));
  EXPECT_FALSE(fake.files.FileExists(kBackup));
  EXPECT_EQ(fake.shell.CallsOf("cmd.exe").size(), 1u);
}

TEST_F(LifecycleTest, AShutdownQueryRunsTheExitSequenceOnceEvenWhenCancelled) {
  fake.EmulateRegistryEditor();
  InitialisedSoundBoost(RenderKey());
  Form().Show();
  EXPECT_TRUE(Form().SimulateQueryEndSession());
  EXPECT_FALSE(Form().Visible());
  EXPECT_EQ(fake.shell.CallsOf("regedit.exe").size(), 1u);
  // The shutdown was cancelled: the program runs on, hidden; a later close
  // does not repeat the sequence.
  EXPECT_FALSE(fake.loop.Terminated());
  Form().Close();
  EXPECT_EQ(fake.shell.CallsOf("regedit.exe").size(), 1u);
  EXPECT_EQ(fake.shell.CallsOf("cmd.exe").size(), 1u);
  EXPECT_TRUE(Form().Closed());
}

// A close asked for again while the sequence waits for the registry editor
// (a shutdown query, a page command) does not start it a second time.
TEST_F(LifecycleTest, ACloseDuringTheExitSequenceDoesNotRepeatIt) {
  InitialisedSoundBoost(RenderKey());
  int nested = 0;
  fake.shell.OnProgram("regedit.exe", [&](const fake::ShellExecuteCall&) {
    ++nested;
    EXPECT_TRUE(Form().SimulateQueryEndSession());
    window->HandlePageCommand(R"({"command":"show_message","data":"during"})");
    return fake::ProgramOutcome{};
  });
  Form().Close();
  EXPECT_EQ(nested, 1);
  EXPECT_EQ(fake.shell.CallsOf("cmd.exe").size(), 1u);
  EXPECT_EQ(fake.log.Count("DeleteTree /ProgramData/Nimbo/eq_data"), 1u);
  EXPECT_EQ(fake.ui.ShownMessages(), std::vector<std::string>{"during"});
}

TEST_F(LifecycleTest, TheAudioListTimerRunsOnceAndTheNotificationArmsIt) {
  window->ArmAudioListRefresh();
  EXPECT_TRUE(window->AudioListRefreshTimer().Enabled());
  EXPECT_EQ(window->AudioListRefreshTimer().Interval(), 1u);
  fake.loop.RunFor(5);
  EXPECT_FALSE(window->AudioListRefreshTimer().Enabled());
}

}  // namespace
}  // namespace nimbo::shell::testing
