// The engine installation of the first sound boost start, the device
// installation run, the later starts, and the teardown at close: registry
// writes in their order, the backup, the attempts, and the failure tables.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "audio/device_inventory.h"
#include "audio/device_list.h"
#include "platform/fake/fake_payloads.h"
#include "soundboost/audio_svc_thread.h"
#include "soundboost/soundboost_fixture.h"
#include "support/platform_names.h"
#include "support/render_devices.h"

namespace nimbo::soundboost::testing {
namespace {

// The engine library as the program names it on this platform.
const std::string kDll(kEngineDllName);

using platform::RegRoot;
using Reg = fake::FakeRegistry;

constexpr const char* kDevice = "{11111111-2222-3333-4444-555555555555}";
constexpr const char* kDevice2 = "{66666666-7777-8888-9999-000000000000}";
constexpr const char* kRender = nimbo::testing::kRenderDevicesKey;
// The administrators-only code folder, as the program joins its paths.
std::string CodePath(const std::string& name) {
  return std::string("/ProgramData") + nimbo::testing::kPathSeparator + "Nimbo" + nimbo::testing::kPathSeparator + name;
}
const std::string kBackup = CodePath("Audio_Render.Reg");
constexpr const char* kPre = "{EACD2258-FCAC-4FF4-B36D-419E924A6D79}";
constexpr const char* kPost = "{EC1CC9CE-FAED-4822-828A-82A81A6F018F}";

std::string Fx(const std::string& device) { return std::string(kRender) + "\\" + device + "\\FxProperties"; }
std::string Child(const std::string& device) { return "SOFTWARE\\MivexEqualizer\\Child APOs\\" + device; }

using Write = std::tuple<RegRoot, std::string, std::string>;  // root, key, value name

class EngineTest : public SoundBoostTest {
 protected:
  void SetUp() override {
    SoundBoostTest::SetUp();
    fake.registry.SeedKey(RegRoot::LocalMachine, std::string(kAudioKey));
    AddDevice(kDevice, "Speakers (Realtek Audio)", 1);
    fake.audio.SetEndpoints({{std::string(audio::kEndpointIdPrefix) + kDevice, "Speakers (Realtek Audio)"}});
    fake.audio.SetDefault(std::string(audio::kEndpointIdPrefix) + kDevice);
    fake.payloads.Add("EQ", fake::FakeZipBuilder()
                                .File("libfftw3f-3.dll", "fftw")
                                .File("libsndfile-1.dll", "sndfile")
                                .File(kDll, "engine")
                                .Build());
    fake.libraries.Register(kDll, {"DllRegisterServer", "DllUnregisterServer"}, 0);
  }

  void AddDevice(const std::string& id, const std::string& name, std::uint32_t state) {
    nimbo::testing::SeedRenderDevice(fake.registry, id, state, name, "Realtek High Definition Audio");
    fake.registry.SeedString(RegRoot::LocalMachine, Fx(id),
                             "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1", "{OLD-PRE}");
  }

  // The value writes (SetValue calls that succeeded), in order.
  std::vector<Write> ValueWrites() const {
    std::vector<Write> out;
    for (const Reg::LoggedOp& op : fake.registry.Writes()) {
      if (op.op == Reg::kOpSetValue) out.emplace_back(op.root, op.path, op.name);
    }
    return out;
  }

  // Runs the first start and lets the restart thread finish.
  void FirstInit() {
    StartSoundBoost();
    StopAfterRestartFinished();
  }
  void StopAfterRestartFinished() {
    while (AudioServiceRestartRunning()) std::this_thread::yield();
    StopAudioServiceRestart();
  }

  std::optional<std::string> Hklm(const std::string& key, const std::string& name) const {
    return fake.registry.GetString(RegRoot::LocalMachine, key, name);
  }
};

// What InstallDeviceEffects writes for one device on Windows 8 or later, then the
// class registration with the audio engine.
std::vector<Write> DeviceWrites(const std::string& id) {
  const RegRoot hklm = RegRoot::LocalMachine;
  std::vector<Write> w = {{hklm, Fx(id), "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1"}};
  for (const char* name : {"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1", "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},2",
                           "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},5", "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},6",
                           "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},7", "AllowSilentBufferModification",
                           "PostMixChild", "PreMixChild", "Version"}) {
    w.emplace_back(hklm, Child(id), name);
  }
  for (const char* name : {"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},0", "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},2",
                           "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},6", "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},7",
                           "{d3993a3f-99c2-4402-b5ec-a92a0367664b},5", "{d3993a3f-99c2-4402-b5ec-a92a0367664b},6",
                           "{d3993a3f-99c2-4402-b5ec-a92a0367664b},7"}) {
    w.emplace_back(hklm, Fx(id), name);
  }
  const std::pair<RegRoot, std::string> hives[] = {
      {RegRoot::ClassesRoot, "AudioEngine\\AudioProcessingObjects\\"},
      {hklm, "SOFTWARE\\Classes\\AudioEngine\\AudioProcessingObjects\\"}};
  for (const auto& [root, prefix] : hives) {
    for (const char* clsid : {kPre, kPost}) {
      for (const char* name : {"FriendlyName", "MajorVersion", "MinorVersion", "Flags", "MinInputConnections",
                               "MaxInputConnections", "MinOutputConnections", "MaxOutputConnections",
                               "MaxInstances", "NumAPOInterfaces", "APOInterface0"}) {
        w.emplace_back(root, prefix + clsid, name);
      }
    }
  }
  return w;
}

// One successful installation attempt.
std::vector<Write> AttemptWrites() {
  const RegRoot hklm = RegRoot::LocalMachine;
  std::vector<Write> w = {{hklm, "SOFTWARE\\MivexEqualizer", "InstallPath"},
                          {hklm, "SOFTWARE\\MivexEqualizer", "ConfigPath"},
                          {hklm, "SOFTWARE\\MivexEqualizer", "EnableTrace"}};
  for (const auto& [root, prefix] : {std::pair<RegRoot, std::string>{RegRoot::ClassesRoot, ""},
                                     std::pair<RegRoot, std::string>{hklm, "SOFTWARE\\Classes\\"}}) {
    for (const char* clsid : {kPost, kPre}) {
      const std::string key = prefix + "CLSID\\" + clsid;
      w.emplace_back(root, key, "");
      w.emplace_back(root, key + "\\InprocServer32", "");
      w.emplace_back(root, key + "\\InprocServer32", "ThreadingModel");
    }
  }
  w.emplace_back(hklm, std::string(kAudioKey), "DisableProtectedAudioDG");
  return w;
}

TEST_F(EngineTest, FirstStartWritesTheRegistryInItsOrder) {
  FirstInit();
  std::vector<Write> expected = DeviceWrites(kDevice);
  const std::vector<Write> attempt = AttemptWrites();
  expected.insert(expected.end(), attempt.begin(), attempt.end());
  EXPECT_EQ(ValueWrites(), expected);
}

TEST_F(EngineTest, FirstStartInstallsTheEngineAndStartsTheRestart) {
  FirstInit();
  ASSERT_FALSE(host.scripts.empty());
  EXPECT_EQ(host.scripts.front(), "fn_load(\"start\")");
  EXPECT_EQ(host.Reports(), (std::vector<std::string>{"start", "stop"}));
  EXPECT_TRUE(ConfigCopyExists());
  EXPECT_EQ(*State().registered_devices, std::vector<std::string>{kDevice});
  EXPECT_TRUE(fake.ui.ShownMessages().empty());

  // The backup: exported once with the registry editor, waited for, hidden.
  const auto regedit = fake.shell.CallsOf("regedit.exe");
  ASSERT_EQ(regedit.size(), 1u);
  EXPECT_TRUE(regedit[0].waited);
  EXPECT_EQ(regedit[0].show, platform::ShowCommand::Hide);
  EXPECT_EQ(regedit[0].parameters, std::string("/e \"") + kBackup + "\" \"HKEY_LOCAL_MACHINE\\" + kRender + "\"");
  EXPECT_TRUE(fake.log.Before("ShellExecuteAndWait open regedit.exe", "Debug {\"type\":\"Render\""));

  // The engine key, the registration and the files.
  const std::string engine = "SOFTWARE\\MivexEqualizer";
  // The engine is the code folder's, not the program folder's.
  EXPECT_EQ(Hklm(engine, "InstallPath"), std::string("/ProgramData") + nimbo::testing::kPathSeparator + "Nimbo");
  // The audio service reads the code folder's configuration; the program
  // joins "eq_data" and "config" to it with the platform's separator.
  EXPECT_EQ(Hklm(engine, "ConfigPath"), CodePath("eq_data") + nimbo::testing::kPathSeparator + "config");
  EXPECT_EQ(Hklm(engine, "EnableTrace"), "false");
  EXPECT_EQ(fake.registry.GetString(RegRoot::ClassesRoot, std::string("CLSID\\") + kPost + "\\InprocServer32", ""),
            CodePath(kDll));
  EXPECT_EQ(fake.registry.GetString(RegRoot::ClassesRoot, std::string("CLSID\\") + kPre, ""),
            "MivexEqualizer Pre-Mix Class");
  EXPECT_EQ(fake.registry.GetDword(RegRoot::LocalMachine, std::string(kAudioKey), "DisableProtectedAudioDG"), 1u);
  EXPECT_EQ(fake.registry.GetDword(RegRoot::ClassesRoot,
                                   std::string("AudioEngine\\AudioProcessingObjects\\") + kPre, "MaxInstances"),
            0xFFFFFFFFu);
  EXPECT_EQ(fake.files.Read(kConfigTxt), "Include: equalizer.txt\r\n");
  EXPECT_EQ(fake.files.WriteCount(kConfigTxt), 1);
  EXPECT_EQ(fake.files.Read(CodePath(kDll)), "engine");
  EXPECT_EQ(fake.files.Read(CodePath("libsndfile-1.dll")), "sndfile");
  EXPECT_FALSE(fake.files.Exists("/Program Files/Nimbo/" + kDll));

  // The device: the engine's classes replace the old ones; its record names the children.
  EXPECT_EQ(Hklm(Fx(kDevice), "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1"), kPre);
  EXPECT_EQ(Hklm(Fx(kDevice), "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},2"), kPost);
  EXPECT_EQ(Hklm(Fx(kDevice), "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},6"), "{637c490d-eee3-4c0a-973f-371958802da2}");
  EXPECT_EQ(fake.registry.GetMultiString(RegRoot::LocalMachine, Fx(kDevice), "{d3993a3f-99c2-4402-b5ec-a92a0367664b},5"),
            std::vector<std::string>{"{C18E2F7E-933D-4965-B7D1-1EEF228D2AF3}"});
  EXPECT_EQ(Hklm(Child(kDevice), "PreMixChild"), "{62dc1a93-ae24-464c-a43e-452f824c4250}");
  EXPECT_EQ(Hklm(Child(kDevice), "Version"), "2");
  EXPECT_EQ(fake.debug.Count(R"j({"type":"Render","max_volume":100,"name":"Speakers (Realtek Audio)",)j"
                             R"j("desc":"Realtek High Definition Audio","deviceid":")j" +
                             std::string(kDevice) + R"j(","lfx_apo":"{OLD-PRE}"})j"),
            1u);
  EXPECT_TRUE(fake.debug.Contains("IS_Reg_Audio: True, Disable_AudioDG: 1, True"));
}

TEST_F(EngineTest, LaterStartsOnlySendTheStateReport) {
  FirstInit();
  fake.registry.ClearLog();
  host.scripts.clear();
  fake.files.AddFile(kEqualizerTxt, "Preamp: 0 DB\r\n");
  StartSoundBoost();
  EXPECT_TRUE(fake.registry.Writes().empty());
  EXPECT_EQ(host.scripts.size(), 1u);
  EXPECT_EQ(host.InfoScripts().size(), 1u);
  EXPECT_FALSE(AudioServiceRestartRunning());

  // Without a readable equalizer.txt nothing is sent.
  host.scripts.clear();
  fake.files.Remove(kEqualizerTxt);
  StartSoundBoost();
  EXPECT_TRUE(host.scripts.empty());
}

TEST_F(EngineTest, WithoutADefaultEndpointNoDeviceIsTouchedButTheClassesAreRegistered) {
  fake.audio.SetDefault("");
  FirstInit();
  EXPECT_TRUE(fake.shell.CallsOf("regedit.exe").empty());
  EXPECT_TRUE(State().registered_devices->empty());
  EXPECT_EQ(Hklm(Fx(kDevice), "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1"), "{OLD-PRE}");
  EXPECT_EQ(ValueWrites(), AttemptWrites());
  // The endpoint list reports its failure to the user once; the restart runs.
  ASSERT_EQ(fake.ui.ShownMessages().size(), 1u);
  EXPECT_EQ(fake.ui.ShownMessages()[0].rfind("[AudioDevice_List_Create] - ", 0), 0u);
  EXPECT_EQ(host.Reports(), (std::vector<std::string>{"start", "stop"}));
}

TEST_F(EngineTest, AnEngineThatNeverRegistersGetsSixAttemptsAndOneMessage) {
  fake.libraries.Register(kDll, {"DllRegisterServer"}, platform::hresult::kFail);
  FirstInit();
  EXPECT_EQ(fake.files.WriteCount(kConfigTxt), 6);
  EXPECT_EQ(fake.libraries.EntryCalls().size(), 6u);
  EXPECT_FALSE(fake.registry.KeyExists(RegRoot::ClassesRoot, std::string("CLSID\\") + kPre));
  EXPECT_FALSE(fake.registry.KeyExists(RegRoot::LocalMachine, std::string("SOFTWARE\\Classes\\CLSID\\") + kPost));
  EXPECT_EQ(fake.ui.ShownMessages(), std::vector<std::string>{kNoAudioDeviceMessage});
  EXPECT_EQ(host.Reports(), (std::vector<std::string>{"start", "stop"})) << "the restart runs anyway";
}

TEST_F(EngineTest, AnEarlierRunsAudioSettingEndsTheAttemptsAtOnce) {
  fake.registry.SeedDword(RegRoot::LocalMachine, std::string(kAudioKey), "DisableProtectedAudioDG", 1);
  fake.libraries.FailLoad(kDll);
  FirstInit();
  EXPECT_EQ(fake.files.WriteCount(kConfigTxt), 1);
  EXPECT_FALSE(fake.registry.KeyExists(RegRoot::ClassesRoot, std::string("CLSID\\") + kPre));
  EXPECT_TRUE(fake.ui.ShownMessages().empty());
}

TEST_F(EngineTest, AnUnwritableAudioKeyCountsAsNoAudioDevice) {
  fake.registry.MakeReadOnly(RegRoot::LocalMachine, std::string(kAudioKey));
  FirstInit();
  EXPECT_EQ(fake.files.WriteCount(kConfigTxt), 6);
  EXPECT_TRUE(fake.debug.Contains("IS_Reg_Audio: False, Disable_AudioDG: -1, False"));
  EXPECT_EQ(fake.ui.ShownMessages(), std::vector<std::string>{kNoAudioDeviceMessage});
}

// An engine already in the code folder is replaced by the program's own,
// and one still held by the audio service is renamed aside for the new one.
// A backup there was left by a run that never closed (only administrators
// write the folder): it holds the devices from before that run, so it is
// kept rather than overwritten by an export of the engine's own entries.
TEST_F(EngineTest, AnEngineAlreadyThereIsReplacedAndAnUnclosedRunsBackupKept) {
  fake.shell.OnProgram("regedit.exe", [this](const fake::ShellExecuteCall& call) {
    if (call.parameters.rfind("/e ", 0) == 0) fake.files.AddFile(kBackup, "this run's export");
    return fake::ProgramOutcome{};
  });
  fake.files.PrepareAdminOnlyFolder(platform::PathFromUtf8("/ProgramData/Nimbo"));
  fake.files.AddFile(kBackup, "the unclosed run's backup");
  fake.files.AddFile(CodePath(kDll), "planted engine");
  FirstInit();
  EXPECT_TRUE(fake.shell.CallsOf("regedit.exe").empty());
  EXPECT_EQ(fake.files.Read(kBackup), "the unclosed run's backup");
  EXPECT_TRUE(RenderBackupTaken());
  EXPECT_TRUE(fake.debug.Contains("keeping the backup of a run that never closed"));
  EXPECT_EQ(fake.files.Read(CodePath(kDll)), "engine");
  EXPECT_EQ(fake.files.Read(CodePath("libfftw3f-3.dll")), "fftw");
}

// An engine the program unpacked in an earlier run that can be neither
// deleted nor renamed (the fake cannot hold a file mapped, which Windows
// would still let be renamed) is reported; it is the program's own file in
// its own folder.
TEST_F(EngineTest, AnEngineThatCannotBeReplacedIsReported) {
  fake.files.PrepareAdminOnlyFolder(platform::PathFromUtf8("/ProgramData/Nimbo"));
  fake.files.AddFile(CodePath(kDll), "earlier run's engine");
  fake.files.FailDeletes(CodePath(kDll));
  UnpackEngine();
  EXPECT_TRUE(fake.debug.Contains("is in use and cannot be replaced"));
  EXPECT_EQ(fake.files.Read(CodePath("libfftw3f-3.dll")), "fftw");
}

// A copy run from a folder its user can write (a download, an install with
// /D= there) installs the engine from the code folder just the same, and
// writes, makes or deletes nothing in its own folder: the audio service is
// pointed at the code folder's configuration only. The close (the engine's
// teardown) keeps to the code folder as well.
TEST_F(EngineTest, ACopyInAUserWritableFolderKeepsEverythingInTheCodeFolder) {
  const std::string app = "/Users/kim/Downloads/nimbo/";
  common::State().AppDir = app;
  fake.files.AddFile(app + "nimbo.exe", "program");
  ASSERT_FALSE(fake.files.IsAdminOnlyFolder(platform::PathFromUtf8(app)));

  FirstInit();
  WritePreset(Preset::Walk);
  EXPECT_EQ(Hklm("SOFTWARE\\MivexEqualizer", "ConfigPath"),
            CodePath("eq_data") + nimbo::testing::kPathSeparator + "config");
  EXPECT_EQ(fake.files.Read(kConfigTxt), "Include: equalizer.txt\r\n");
  EXPECT_NE(fake.files.Read(kEqualizerTxt).value_or(""), "");
  UninstallEqualizerEngine();
  EXPECT_EQ(fake.files.Read(kEqualizerTxt), "");

  EXPECT_EQ(fake.files.PathsUnder(app), std::vector<std::string>{app + "nimbo.exe"});
  for (const std::string& line : fake.log.Entries()) {
    if (line.rfind("Debug ", 0) == 0 || line.rfind("ShellExecute", 0) == 0) continue;
    EXPECT_EQ(line.find("/Users/kim/Downloads/nimbo"), std::string::npos) << line;
  }
}

// Without the code folder there is no engine to load: nothing is unpacked
// anywhere, and the classes are not registered.
TEST_F(EngineTest, WithoutTheCodeFolderNoEngineIsUnpackedOrRegistered) {
  fake.files.Remove(kCodeFolder);
  fake.files.FailCreates("/ProgramData/Nimbo");
  FirstInit();
  // No configuration anywhere else either, and no ConfigPath naming one.
  EXPECT_FALSE(Hklm("SOFTWARE\\MivexEqualizer", "ConfigPath"));
  EXPECT_FALSE(fake.files.Exists("/Program Files/Nimbo/eq_data"));
  EXPECT_FALSE(fake.files.Exists("eq_data"));
  EXPECT_TRUE(fake.libraries.EntryCalls().empty());
  EXPECT_FALSE(fake.files.Exists("/Program Files/Nimbo/" + kDll));
  EXPECT_FALSE(fake.registry.KeyExists(RegRoot::ClassesRoot, std::string("CLSID\\") + kPost));
  EXPECT_TRUE(fake.shell.CallsOf("regedit.exe").empty());
  EXPECT_EQ(fake.ui.ShownMessages(), std::vector<std::string>{kNoAudioDeviceMessage});
}

TEST_F(EngineTest, AnUnwritableConfigurationIsLoggedAndTheAttemptsGoOn) {
  fake.files.AddDirectory(kConfigFolder);
  fake.files.FailWrites(kConfigTxt);
  FirstInit();
  EXPECT_TRUE(fake.debug.Contains("nimbo.exe : [Init_EqualizerEngine] - cannot write"));
  // The engine registered itself, so the first attempt already counts.
  EXPECT_EQ(fake.libraries.EntryCalls().size(), 1u);
  EXPECT_TRUE(fake.ui.ShownMessages().empty());
}

TEST_F(EngineTest, ADefaultDeviceChangeArmsTheRefreshOnTheMainThreadAndTheRunAppendsAgain) {
  FirstInit();
  const std::string id = std::string(audio::kEndpointIdPrefix) + kDevice;
  fake.audio.FireDefaultDeviceChanged(platform::DataFlow::Render, platform::DeviceRole::Multimedia, id);
  EXPECT_EQ(host.refresh_armed, 0) << "nothing runs on the notification thread";
  fake.loop.RunUntilIdle();
  EXPECT_EQ(host.refresh_armed, 1);

  // The timer's handler: the run's backup is taken once, before the first
  // installation; a refresh never exports the changed keys again.
  fake.files.AddFile(kBackup, "backup");
  InstallOnRenderDevices();
  EXPECT_EQ(*State().registered_devices, (std::vector<std::string>{kDevice, kDevice}));
  EXPECT_EQ(fake.shell.CallsOf("regedit.exe").size(), 1u);
}

TEST_F(EngineTest, EveryActiveOrUnpluggedDeviceIsInstalledInRegistryOrder) {
  AddDevice(kDevice2, "Headphones", 8);
  AddDevice("{00000000-0000-0000-0000-00000000000D}", "Disabled", 2);
  FirstInit();
  EXPECT_EQ(*State().registered_devices, (std::vector<std::string>{kDevice, kDevice2}));
  EXPECT_EQ(Hklm(Fx(kDevice2), "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1"), kPre);
  EXPECT_EQ(Hklm(Fx("{00000000-0000-0000-0000-00000000000D}"), "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1"),
            "{OLD-PRE}");
}

// --- teardown -----------------------------------------------------------------------

TEST_F(EngineTest, TeardownUndoesTheInstallationInItsOrder) {
  FirstInit();
  InstallOnRenderDevices();  // the device is listed twice now
  fake.registry.ClearLog();
  const std::size_t entry_calls = fake.libraries.EntryCalls().size();
  UninstallEqualizerEngine();

  const std::vector<std::string> calls = fake.libraries.EntryCalls();
  ASSERT_EQ(calls.size(), entry_calls + 1);
  EXPECT_EQ(calls.back(), kDll + "!DllUnregisterServer");

  // The changes in order: class trees, the audio setting (0, then gone), the
  // device values (twice), the APO keys, the engine key.
  std::vector<std::string> changes;
  for (const Reg::LoggedOp& op : fake.registry.Writes()) {
    if (op.op == Reg::kOpCreateKey) continue;
    const char* what = op.op == Reg::kOpSetValue ? "set " : op.op == Reg::kOpDeleteValue ? "delvalue " : "delkey ";
    changes.push_back(what + op.path + (op.name.empty() ? "" : " " + op.name));
  }
  std::vector<std::string> expected;
  for (const char* clsid : {kPost, kPre}) {
    expected.push_back(std::string("delkey CLSID\\") + clsid + "\\InprocServer32");
    expected.push_back(std::string("delkey CLSID\\") + clsid);
  }
  for (const char* clsid : {kPost, kPre}) {
    expected.push_back(std::string("delkey SOFTWARE\\Classes\\CLSID\\") + clsid + "\\InprocServer32");
    expected.push_back(std::string("delkey SOFTWARE\\Classes\\CLSID\\") + clsid);
  }
  expected.push_back(std::string("set ") + std::string(kAudioKey) + " DisableProtectedAudioDG");
  expected.push_back(std::string("delvalue ") + std::string(kAudioKey) + " DisableProtectedAudioDG");
  for (int round = 0; round < 1; ++round) {  // the second round finds nothing left to delete
    for (const char* name : {"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},6", "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},7",
                             "{d3993a3f-99c2-4402-b5ec-a92a0367664b},5", "{d3993a3f-99c2-4402-b5ec-a92a0367664b},6",
                             "{d3993a3f-99c2-4402-b5ec-a92a0367664b},7"}) {
      expected.push_back("delvalue " + Fx(kDevice) + " " + name);
    }
    // The installation's own association and classes, and the key it made.
    for (const char* name : {"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},0", "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1",
                             "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},2"}) {
      expected.push_back("delvalue " + Fx(kDevice) + " " + name);
    }
    expected.push_back("delkey " + Fx(kDevice));
  }
  for (const char* prefix : {"AudioEngine\\AudioProcessingObjects\\", "SOFTWARE\\Classes\\AudioEngine\\AudioProcessingObjects\\"}) {
    expected.push_back(std::string("delkey ") + prefix + kPre);
    expected.push_back(std::string("delkey ") + prefix + kPost);
  }
  expected.push_back("delkey SOFTWARE\\MivexEqualizer\\Child APOs\\" + std::string(kDevice));
  expected.push_back("delkey SOFTWARE\\MivexEqualizer\\Child APOs");
  expected.push_back("delkey SOFTWARE\\MivexEqualizer");
  EXPECT_EQ(changes, expected);

  EXPECT_EQ(fake.debug.Count("nimbo.exe : delete key : " + std::string(kDevice)), 2u);
  // Nothing of the installation is left on the device for the backup to undo.
  EXPECT_FALSE(fake.registry.KeyExists(RegRoot::LocalMachine, Fx(kDevice)));
  EXPECT_FALSE(fake.registry.GetDword(RegRoot::LocalMachine, std::string(kAudioKey), "DisableProtectedAudioDG"));
  EXPECT_FALSE(fake.registry.KeyExists(RegRoot::LocalMachine, "SOFTWARE\\MivexEqualizer"));
  EXPECT_EQ(fake.files.Read(kEqualizerTxt), "");
}

TEST_F(EngineTest, TeardownKeepsEffectValuesSomeoneElseSetSinceTheInstallation) {
  FirstInit();
  fake.registry.SeedString(RegRoot::LocalMachine, Fx(kDevice), "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},2",
                           "{OTHER-VENDOR}");
  fake.registry.SeedDword(RegRoot::LocalMachine, Fx(kDevice), "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1", 5);
  UninstallEqualizerEngine();
  EXPECT_EQ(Hklm(Fx(kDevice), "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},2"), "{OTHER-VENDOR}");
  EXPECT_TRUE(fake.registry.GetDword(RegRoot::LocalMachine, Fx(kDevice), "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1"));
  EXPECT_FALSE(Hklm(Fx(kDevice), "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},0").has_value());
}

TEST_F(EngineTest, OnWindows7NeitherTheEngineNorTheDevicesEffectModesAreTouched) {
  fake.system.SetOsVersion(6, 1);
  FirstInit();
  // Only the three mix values were written on the device.
  EXPECT_FALSE(Hklm(Fx(kDevice), "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},6").has_value());
  fake.registry.SeedString(RegRoot::LocalMachine, Fx(kDevice), "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},7", "own");
  const std::size_t entry_calls = fake.libraries.EntryCalls().size();
  UninstallEqualizerEngine();
  EXPECT_EQ(fake.libraries.EntryCalls().size(), entry_calls);
  EXPECT_EQ(Hklm(Fx(kDevice), "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},7"), "own");
  EXPECT_FALSE(fake.debug.Contains("delete key : "));
  EXPECT_FALSE(fake.registry.KeyExists(RegRoot::ClassesRoot, std::string("CLSID\\") + kPre));
}

TEST_F(EngineTest, TeardownDeletesEachDeviceValueOnItsOwn) {
  FirstInit();
  fake.registry.RefuseValue(RegRoot::LocalMachine, Fx(kDevice), "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},7");
  UninstallEqualizerEngine();
  EXPECT_TRUE(Hklm(Fx(kDevice), "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},7").has_value());
  EXPECT_FALSE(Hklm(Fx(kDevice), "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},6").has_value());
  EXPECT_FALSE(fake.registry.GetMultiString(RegRoot::LocalMachine, Fx(kDevice),
                                            "{d3993a3f-99c2-4402-b5ec-a92a0367664b},7"));
  EXPECT_FALSE(fake.registry.KeyExists(RegRoot::LocalMachine, "SOFTWARE\\MivexEqualizer"));
}

TEST_F(EngineTest, ReleasingTheClientUnregistersItAndLaterChangesArmNothing) {
  FirstInit();
  ReleaseNotificationClient();
  EXPECT_EQ(fake.audio.RegisterCount(), 1);
  EXPECT_EQ(fake.audio.UnregisterCount(), 1);
  fake.audio.FireDefaultDeviceChanged(platform::DataFlow::Render, platform::DeviceRole::Multimedia,
                                      std::string(audio::kEndpointIdPrefix) + kDevice);
  fake.loop.RunUntilIdle();
  EXPECT_EQ(host.refresh_armed, 0);
}

}  // namespace
}  // namespace nimbo::soundboost::testing
