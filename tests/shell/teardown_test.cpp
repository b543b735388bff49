// The uninstall teardown (`nimbo.exe --uninstall-teardown`) on the fake
// platform: after a run that was killed with the engine installed, it leaves
// the render devices as the backup holds them, and it takes nothing while a
// copy of the program still runs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "audio/device_inventory.h"
#include "common/folders.h"
#include "common/registry_edit.h"
#include "common/shared_state.h"
#include "desktop/shortcuts.h"
#include "desktop/taskbar.h"
#include "platform/path_utf8.h"
#include "platform/text.h"
#include "shell/entry.h"
#include "shell/install_record.h"
#include "shell/teardown.h"
#include "soundboost/engine_install.h"
#include "soundboost/equalizer.h"
#include "support/fake_platform_test.h"
#include "support/platform_names.h"
#include "support/render_devices.h"

namespace nimbo::shell {
namespace {

using nimbo::testing::kLibrarySuffix;
using nimbo::testing::RenderDeviceKey;
using platform::RegRoot;

constexpr const char* kApp = "/Program Files/Nimbo/";
constexpr const char* kVendorEffect = "{11111111-2222-3333-4444-555555555555}";

class TeardownTest : public nimbo::testing::FakePlatformTest {
 protected:
  void SetUp() override {
    common::State().Reset();
    soundboost::ResetState();
    fake.EmulateRegistryEditor();
    fake.system.SetOsVersion(10, 0);
    // Two devices: one with a vendor's effect of its own, one without effects.
    nimbo::testing::SeedRenderDevice(fake.registry, "{0.0.0.00000000}.{a}", 1, "Speakers", "USB Audio");
    fake.registry.SeedString(RegRoot::LocalMachine, RenderDeviceKey("{0.0.0.00000000}.{a}") + "\\FxProperties",
                             audio::kFxPreMix, kVendorEffect);
    nimbo::testing::SeedRenderDevice(fake.registry, "{0.0.0.00000000}.{b}", 1, "Headphones", "HDMI");
  }
  void TearDown() override {
    soundboost::ResetState();
    common::State().Reset();
    FakePlatformTest::TearDown();
  }

  // The render-device key as the registry editor exports it.
  std::string ExportRender(const std::string& file) {
    soundboost::BackUpRegistryKey(file, std::string(soundboost::kRenderKeyFullName));
    return fake.files.Read(file).value_or("");
  }

  // What a run leaves when it is killed after the installation: the backup
  // taken before, the engine on both devices with its classes and key, the
  // unpacked engine and "eq_data", the icons, and the links it made.
  void KilledRunWithTheEngine() {
    common::State().AppDir = kApp;
    soundboost::BackUpRegistryKey(platform::PathToUtf8(soundboost::BackupFilePath()),
                              std::string(soundboost::kRenderKeyFullName));
    for (const char* id : {"{0.0.0.00000000}.{a}", "{0.0.0.00000000}.{b}"}) audio::InstallDeviceEffects(id);
    // Killed on the second device before the engine's record of it was kept.
    common::RegDeleteKeyTree(RegRoot::LocalMachine, std::string(audio::kChildApoKey) + "\\{0.0.0.00000000}.{b}", true);
    for (const char* clsid : {audio::kPreMixClsid.data(), audio::kPostMixClsid.data()}) {
      common::RegWriteStr(RegRoot::ClassesRoot, std::string("CLSID\\") + clsid + "\\InprocServer32", "",
                          std::string(kApp) + "MivexEqualizer.dll");
      common::RegWriteStr(RegRoot::LocalMachine, std::string("SOFTWARE\\Classes\\CLSID\\") + clsid, "", "x");
    }
    common::RegWriteInt(RegRoot::LocalMachine, soundboost::kAudioKey, soundboost::kDisableProtectedAudioDG, 1);
    common::RegWriteStr(RegRoot::LocalMachine, audio::kEngineKey, "InstallPath", "/Program Files/Nimbo");
    const std::string code = platform::PathToUtf8(common::CodeFolder());
    for (const char* name : {"libfftw3f-3", "libsndfile-1", "MivexEqualizer"}) {
      fake.files.AddFile(code + "/" + name + kLibrarySuffix, "x");
    }
    fake.files.AddFile(code + "/WebView2Loader.dll", "x");
    fake.files.AddFile(code + "/nimbo_Cache/Default/Preferences", "x");
    fake.files.AddFile(code + "/eq_data/config/equalizer.txt", "Preamp: 0 DB");
    fake.files.AddFile(code + "/icons/soundboost.ico", "x");
    // An older build kept these beside the program (here one only
    // administrators change, so they go too).
    fake.files.AddFile(std::string(kApp) + "eq_data/config/equalizer.txt", "Preamp: 0 DB");
    fake.files.AddFile(std::string(kApp) + "icons/soundboost.ico", "x");
    const std::filesystem::path exe = platform::PathFromUtf8(std::string(kApp) + "nimbo.exe");
    const std::filesystem::path desktop = platform::PathFromUtf8(fake::fake_paths::kDesktop);
    desktop::WriteShellLink(exe, "게임 랭킹.lnk", desktop, "게임 랭킹", exe);
    desktop::WriteShellLink(exe, "발소리 증폭.lnk", desktop, "발소리 증폭", exe);
    fake.files.AddDirectory(desktop::PinnedTaskbarFolder());
    desktop::WriteShellLink(exe, "nimbo.lnk", desktop::PinnedTaskbarFolder(), "", exe);
    // A link of the same name that another program made.
    const std::filesystem::path other = platform::PathFromUtf8("/Program Files/NimboTools/netflix.exe");
    desktop::WriteShellLink(other, "넷플릭스.lnk", desktop, "", other);
    common::State().Reset();
    soundboost::ResetState();
  }

  int RunTeardownCommand() {
    fake.environment.SetCommandLine({fake::fake_paths::kExecutable, std::string(kTeardownSwitch)});
    return RunEntry([] { ADD_FAILURE() << "the teardown opened the program"; });
  }

  bool HasKey(RegRoot root, const std::string& key) { return common::RegKeyExists(root, key); }
};

TEST_F(TeardownTest, AKilledRunIsUndoneAndTheDevicesExportAsBeforeTheInstallation) {
  const std::string before = ExportRender("/before.reg");
  KilledRunWithTheEngine();
  const std::filesystem::path backup = soundboost::BackupFilePath();
  ASSERT_TRUE(fake.files.Exists(backup));
  ASSERT_NE(ExportRender("/installed.reg"), before);
  EXPECT_EQ(DevicesWithEngine(), (std::vector<std::string>{"{0.0.0.00000000}.{a}", "{0.0.0.00000000}.{b}"}));

  EXPECT_EQ(RunTeardownCommand(), kTeardownDone) << ::testing::PrintToString(fake.debug.Lines());

  EXPECT_EQ(ExportRender("/after.reg"), before) << fake.log.Dump();
  EXPECT_TRUE(DevicesWithEngine().empty());
  for (const char* clsid : {audio::kPreMixClsid.data(), audio::kPostMixClsid.data()}) {
    EXPECT_FALSE(HasKey(RegRoot::ClassesRoot, std::string("CLSID\\") + clsid));
    EXPECT_FALSE(HasKey(RegRoot::LocalMachine, std::string("SOFTWARE\\Classes\\CLSID\\") + clsid));
    EXPECT_FALSE(HasKey(RegRoot::LocalMachine, std::string("SOFTWARE\\Classes\\AudioEngine\\AudioProcessingObjects\\") + clsid));
  }
  EXPECT_FALSE(HasKey(RegRoot::LocalMachine, std::string(audio::kEngineKey)));
  EXPECT_EQ(soundboost::ReadDisableProtectedAudioDG(), -1);
  EXPECT_FALSE(fake.files.Exists(backup));
  EXPECT_FALSE(fake.files.Exists(backup.parent_path())) << "the code folder is left";
  // The audio service restarts after the backup went back.
  EXPECT_TRUE(fake.log.Before("ShellExecuteAndWait open regedit.exe /s", "ShellExecute open cmd.exe")) << fake.log.Dump();

  // Nothing the program unpacked or linked is left; the other program's link stays.
  // The programs themselves are the uninstaller's to remove.
  EXPECT_EQ(fake.files.PathsUnder(kApp), std::vector<std::string>{fake::fake_paths::kExecutable});
  EXPECT_FALSE(fake.files.Exists(std::string(fake::fake_paths::kDesktop) + "/게임 랭킹.lnk"));
  EXPECT_FALSE(fake.files.Exists(std::string(fake::fake_paths::kDesktop) + "/발소리 증폭.lnk"));
  EXPECT_FALSE(fake.files.Exists(desktop::PinnedTaskbarFolder() / "nimbo.lnk"));
  EXPECT_TRUE(fake.files.Exists(std::string(fake::fake_paths::kDesktop) + "/넷플릭스.lnk"));
  // No window, no hand-off: the teardown is no start of the program.
  EXPECT_EQ(fake.ui.Window(), nullptr);
  EXPECT_TRUE(fake.instance.Sent().empty());
}

// "A copy still runs" is the machine-wide lock's to say, which only an
// administrator's copy can have made. A session's "nimbo msedge <name>" lock
// anyone can make: held alone, it stops nothing. A machine-wide lock someone
// else made first means "cannot tell", which stops the teardown as a running
// copy does.
TEST_F(TeardownTest, OnlyTheAdministratorsMachineWideLockSaysACopyRuns) {
  using Maker = fake::FakeInstanceChannel::Maker;
  struct Case {
    const char* what;
    const char* session_lock;  // held elsewhere; null: none
    Maker machine;
    int code;
  };
  // The teardowns that finish first: one that stops leaves the engine in,
  // and the next case's killed run would back that up.
  const Case cases[] = {
      {"a session lock of nimbo alone", "nimbo msedge nimbo", Maker::kNobody, kTeardownDone},
      {"a session lock of mivexgames alone", "nimbo msedge mivexgames", Maker::kNobody, kTeardownDone},
      {"a running copy of nimbo", "nimbo msedge nimbo", Maker::kAdministrator, kTeardownCopyRunning},
      {"a running copy of mivexgames in another session", nullptr, Maker::kAdministrator, kTeardownCopyRunning},
      {"a machine-wide lock a standard user made", nullptr, Maker::kStandardUser, kTeardownCopyRunning},
      {"the same with a session lock of theirs", "nimbo msedge mivex_soundboost", Maker::kStandardUser,
       kTeardownCopyRunning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KilledRunWithTheEngine();
    const std::string installed = ExportRender("/installed.reg");
    if (c.session_lock != nullptr) fake.instance.HoldElsewhere(c.session_lock);
    fake.instance.HoldMachineWideElsewhere(kRunningLockName, c.machine);
    const std::size_t restarts = fake.shell.CallsOf("cmd.exe").size();
    const std::size_t editor_calls = fake.shell.CallsOf("regedit.exe").size();
    const std::filesystem::path code = common::CodeFolder();  // asked before: asking may make it

    EXPECT_EQ(RunTeardownCommand(), c.code) << ::testing::PrintToString(fake.debug.Lines());

    const std::string library = platform::PathToUtf8(code) + "/MivexEqualizer" + kLibrarySuffix;
    if (c.code == kTeardownCopyRunning) {
      // Nothing touched: registration, backup, engine and code folder stay.
      EXPECT_EQ(ExportRender("/still.reg"), installed);
      EXPECT_TRUE(HasKey(RegRoot::LocalMachine, std::string(audio::kEngineKey)));
      EXPECT_EQ(soundboost::ReadDisableProtectedAudioDG(), 1);
      EXPECT_TRUE(fake.files.Exists(soundboost::BackupFilePath()));
      EXPECT_TRUE(fake.files.Exists(library));
      EXPECT_EQ(fake.shell.CallsOf("cmd.exe").size(), restarts);
      const auto calls = fake.shell.CallsOf("regedit.exe");
      for (std::size_t i = editor_calls; i < calls.size(); ++i) EXPECT_NE(calls[i].parameters.rfind("/s", 0), 0u);
    } else {
      EXPECT_FALSE(HasKey(RegRoot::LocalMachine, std::string(audio::kEngineKey)));
      EXPECT_EQ(soundboost::ReadDisableProtectedAudioDG(), -1);
      EXPECT_FALSE(fake.files.Exists(code)) << ::testing::PrintToString(fake.files.PathsUnder(code));
    }
    // The teardown's own hold of the machine-wide lock ends with it.
    EXPECT_FALSE(fake.instance.MachineWideHeldHere(kRunningLockName));
    if (c.session_lock != nullptr) fake.instance.HoldElsewhere(c.session_lock, false);
    fake.instance.HoldMachineWideElsewhere(kRunningLockName, Maker::kNobody);
  }
}

// A teardown that cannot finish fails, and never leaves the engine's
// registration naming files that are gone: the uninstaller then stops too.
TEST_F(TeardownTest, ATeardownThatCannotFinishFailsAndKeepsTheEngineFilesWithItsRegistration) {
  const std::string code = platform::PathToUtf8(common::CodeFolder());
  const std::string library = code + "/MivexEqualizer" + kLibrarySuffix;
  const std::string pre_mix_class = std::string("CLSID\\") + std::string(audio::kPreMixClsid);
  struct Case {
    const char* what;
    std::function<void(fake::FakePlatform&)> fault;
    bool registration_left;
  };
  const Case cases[] = {
      {"the engine's classes cannot be deleted",
       [&](fake::FakePlatform& f) { f.registry.RefuseWrites(RegRoot::ClassesRoot, pre_mix_class); }, true},
      {"the protected-audio switch cannot be reset",
       [&](fake::FakePlatform& f) {
         f.registry.RefuseValue(RegRoot::LocalMachine, soundboost::kAudioKey, soundboost::kDisableProtectedAudioDG);
       },
       true},
      {"a file of the code folder cannot be deleted",
       [&](fake::FakePlatform& f) { f.files.FailDeletes(code + "/WebView2Loader.dll"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.registry.ClearFaults();
    fake.files.ClearFaults();
    KilledRunWithTheEngine();
    c.fault(fake);

    EXPECT_EQ(RunTeardownCommand(), kTeardownFilesLeft) << ::testing::PrintToString(fake.debug.Lines());

    EXPECT_TRUE(fake.files.Exists(code)) << "the code folder went";
    if (c.registration_left) {
      // The registration stays, and so do the files it names.
      EXPECT_TRUE(fake.files.Exists(library));
      EXPECT_TRUE(fake.files.Exists(code + "/libfftw3f-3" + kLibrarySuffix));
    } else {
      EXPECT_FALSE(HasKey(RegRoot::ClassesRoot, pre_mix_class));
      EXPECT_FALSE(HasKey(RegRoot::LocalMachine, std::string(audio::kEngineKey)));
      EXPECT_EQ(soundboost::ReadDisableProtectedAudioDG(), -1);
    }
  }
  fake.registry.ClearFaults();
  fake.files.ClearFaults();
}

TEST_F(TeardownTest, WithoutTheEngineTheAudioServiceIsLeftAlone) {
  const std::string before = ExportRender("/before.reg");
  EXPECT_EQ(RunTeardownCommand(), kTeardownDone);
  EXPECT_TRUE(fake.shell.CallsOf("cmd.exe").empty());
  EXPECT_EQ(ExportRender("/after.reg"), before);
}

TEST_F(TeardownTest, AnEngineLibraryTheAudioServiceHoldsIsReported) {
  KilledRunWithTheEngine();
  fake.files.FailDeletes(platform::PathToUtf8(common::CodeFolder()) + "/MivexEqualizer" + kLibrarySuffix);
  EXPECT_EQ(RunTeardownCommand(), kTeardownFilesLeft);
  // The rest of the teardown still ran; the code folder stays with the library.
  EXPECT_FALSE(HasKey(RegRoot::LocalMachine, std::string(audio::kEngineKey)));
  EXPECT_FALSE(fake.files.Exists(std::string(kApp) + "eq_data"));
  EXPECT_TRUE(fake.files.Exists(platform::PathToUtf8(common::CodeFolder()) + "/WebView2Loader.dll"));
}

// The installed copy keeps the installed-programs entry's version in step after
// a self-update; a copy started from anywhere else leaves the entry alone.
TEST_F(TeardownTest, TheInstalledCopyRecordsItsVersionInTheInstalledProgramsEntry) {
  struct Case {
    const char* location;  // InstallLocation; null: no entry
    const char* recorded;
    bool written;
  };
  const Case cases[] = {
      {"/Program Files/Nimbo", "1.0.0.0", true},
      {"/PROGRAM FILES/nimbo/", "1.0.0.0", true},  // case and a trailing separator do not count
      {"/Program Files/Nimbo", "1.0.0.7", false},  // already in step
      {"/Program Files/Other", "1.0.0.0", false},   // another copy's entry
      {nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location == nullptr ? "no entry" : c.location);
    fake.registry.DeleteKey(RegRoot::LocalMachine, kUninstallKey);
    if (c.location != nullptr) {
      fake.registry.SeedString(RegRoot::LocalMachine, kUninstallKey, "InstallLocation", c.location);
      fake.registry.SeedString(RegRoot::LocalMachine, kUninstallKey, "DisplayVersion", c.recorded);
    }
    EXPECT_EQ(RecordInstalledVersion("1.0.0.7"), c.written);
    if (c.location == nullptr) {
      EXPECT_FALSE(HasKey(RegRoot::LocalMachine, std::string(kUninstallKey)));
      continue;
    }
    platform::RegValue value;
    platform::Registry::Key key = 0;
    ASSERT_EQ(fake.registry.OpenKey(RegRoot::LocalMachine, kUninstallKey, platform::reg_access::kRead, key), 0);
    fake.registry.QueryValue(key, "DisplayVersion", value);
    fake.registry.CloseKey(key);
    EXPECT_EQ(platform::Utf16ToUtf8(platform::BytesToUtf16(value.data)).c_str(),
              std::string(c.written ? "1.0.0.7" : c.recorded));
  }
}

}  // namespace
}  // namespace nimbo::shell
