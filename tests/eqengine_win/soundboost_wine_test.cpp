// The Windows sound boost flow on the real registry of a wine prefix, driven
// through the program logic with the win32 backends: wine's render devices
// for two PulseAudio null sinks (run_with_pulse.sh starts them) are found by
// the inventory, the engine is installed on each, the page's commands
// rewrite equalizer.txt as on Linux, and the close's teardown with wine's
// regedit.exe import brings the Render key back byte for byte.
// First: the backend's header includes <windows.h> and takes back the
// macros (DeleteFile, MoveFile, ...) that would rename the platform calls.
#include "platform/win32/win32_platform.h"

#include <gtest/gtest.h>
#include <mmdeviceapi.h>

#include <fstream>
#include <iterator>
#include <string>

#include "audio/device_inventory.h"
#include "common/folders.h"
#include "common/shared_state.h"
#include "common/system_identity.h"
#include "eq_reference.h"
#include "platform/platform.h"
#include "soundboost/engine_install.h"
#include "soundboost/equalizer.h"
#include "soundboost/soundboost.h"
#include "win_test_util.h"

namespace nimbo::eqtest {
namespace {

const std::wstring kRender = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::wstring> RenderDevices() {
  std::vector<std::wstring> devices;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRender.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return devices;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    devices.emplace_back(name, length);
  }
  RegCloseKey(key);
  return devices;
}

// Lists the render endpoints through the Core Audio API once: wine writes
// their registry keys then, as Windows has them from the start.
std::size_t ListEndpoints() {
  IMMDeviceEnumerator* enumerator = nullptr;
  if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                              reinterpret_cast<void**>(&enumerator)))) {
    return 0;
  }
  IMMDeviceCollection* devices = nullptr;
  UINT count = 0;
  if (SUCCEEDED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &devices))) {
    devices->GetCount(&count);
    devices->Release();
  }
  enumerator->Release();
  return count;
}

bool Export(const fs::path& file) {
  platform::Platform& sys = platform::Sys();
  std::uint32_t code = 0;
  return sys.shell->ShellExecuteAndWait("open", "regedit.exe",
                                        "/e \"" + file.string() + "\" \"HKEY_LOCAL_MACHINE\\" +
                                            fs::path(kRender).string() + "\"",
                                        platform::ShowCommand::Hide, code);
}

TEST(SoundBoostWineTest, InstallsOnWinesRenderDevicesAndTheCloseRestoresTheRenderKey) {
  win32::Win32Platform win32;
  platform::Install(&win32.Get());
  TempFolder app;
  const fs::path app_dir = app.path();
  common::State().Reset();
  common::State().AppDir = app_dir.string() + "\\";
  soundboost::ResetSoundBoost();
  // The engine DLL where the archive would have put it: the administrators-only
  // code folder.
  const fs::path code_folder = common::CodeFolder();
  ASSERT_FALSE(code_folder.empty());
  fs::copy_file(BinDir() / L"MivexEqualizer.dll", code_folder / L"MivexEqualizer.dll",
                fs::copy_options::overwrite_existing);

  // wine made one Render key per PulseAudio sink when the audio backend
  // first listed the endpoints.
  ASSERT_GE(ListEndpoints(), 2U) << "no PulseAudio null sinks seen by wine";
  const std::vector<std::wstring> devices = RenderDevices();
  ASSERT_GE(devices.size(), 2U) << "wine created no render devices for the null sinks";
  // A Windows endpoint carries the system's own effects in FxProperties
  // (what the engine's "Child APOs" records name); wine's have none. The
  // teardown leaves the association and the two effect values to the backup
  // import, which can only restore values that existed before.
  for (const std::wstring& device : devices) {
    const std::wstring fx = kRender + L"\\" + device + L"\\FxProperties";
    ASSERT_TRUE(WriteString(HKEY_LOCAL_MACHINE, fx, L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},0",
                            L"{DFF21CE1-F70F-11D0-B917-00A0C9223196}"));
    ASSERT_TRUE(WriteString(HKEY_LOCAL_MACHINE, fx, L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1",
                            L"{62dc1a93-ae24-464c-a43e-452f824c4250}"));
    ASSERT_TRUE(WriteString(HKEY_LOCAL_MACHINE, fx, L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},2",
                            L"{637c490d-eee3-4c0a-973f-371958802da2}"));
  }
  const fs::path before = app_dir / "render_before.reg";
  ASSERT_TRUE(Export(before));

  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  platform::Sys().system->GetOsVersion(major, minor);
  std::printf("wine reports Windows %u.%u\n", major, minor);
  soundboost::StartSoundBoost();

  // Every device got the engine as its pre-mix and post-mix effect and its
  // record under the engine key.
  ASSERT_TRUE(soundboost::State().registered_devices.has_value());
  EXPECT_EQ(soundboost::State().registered_devices->size(), devices.size());
  for (const std::wstring& device : devices) {
    SCOPED_TRACE(fs::path(device).string());
    const std::wstring fx = kRender + L"\\" + device + L"\\FxProperties";
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, fx, L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1"), kPreMix);
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, fx, L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},2"), kPostMix);
    // The effect-mode values follow the system version wine reports.
    const std::optional<std::wstring> endpoint_effect =
        ReadString(HKEY_LOCAL_MACHINE, fx, L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},7");
    if (common::IsWindows8OrLater()) {
      EXPECT_EQ(endpoint_effect, kPostMix);
    } else {
      EXPECT_FALSE(endpoint_effect.has_value());
    }
    const std::wstring child = std::wstring(kEngineKey) + L"\\Child APOs\\" + device;
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, child, L"PreMixChild"), L"{62dc1a93-ae24-464c-a43e-452f824c4250}");
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, child, L"Version"), L"2");
  }
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kPreMix + L"\\InprocServer32", L"ThreadingModel"),
            L"Both");
  // The audio service reads the code folder's configuration, never one
  // beside the program.
  const fs::path config = soundboost::ConfigFolder();
  ASSERT_FALSE(config.empty());
  EXPECT_EQ(config.parent_path().parent_path(), common::CodeFolder());
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kEngineKey, L"ConfigPath"), config.wstring());
  EXPECT_FALSE(fs::exists(app_dir / "eq_data"));

  // The page's commands write the same bytes as on Linux.
  const fs::path equalizer = config / "equalizer.txt";
  soundboost::WritePreset(soundboost::Preset::Walk);
  EXPECT_EQ(ReadAll(equalizer), WalkPresetText(true));
  soundboost::SetMasterVolume(100);
  std::string louder = WalkPresetText(true);
  louder.replace(louder.find("Preamp: 0 DB"), 12, "Preamp: 30 DB");
  EXPECT_EQ(ReadAll(equalizer), louder);
  soundboost::SwitchEqualizer("off");
  EXPECT_EQ(ReadAll(equalizer), "");
  soundboost::SwitchEqualizer("on");
  EXPECT_EQ(ReadAll(equalizer), louder);
  EXPECT_EQ(ReadAll(config / "config.txt"), "Include: equalizer.txt\r\n");

  // The close: teardown, then the backup import with wine's regedit.exe.
  // As the main window's close does (wine has no audio service to restart,
  // so the restart thread is ended first).
  soundboost::StopAudioServiceRestart();
  soundboost::ReleaseNotificationClient();
  soundboost::UninstallEqualizerEngine();
  const fs::path backup = soundboost::BackupFilePath();
  ASSERT_TRUE(fs::exists(backup));
  EXPECT_EQ(ReadAll(backup), ReadAll(before)) << "the backup is the Render key before the installation";
  std::uint32_t code = 0;
  ASSERT_TRUE(platform::Sys().shell->ShellExecuteAndWait("open", "regedit.exe", "/s \"" + backup.string() + "\"",
                                                         platform::ShowCommand::Hide, code));
  const fs::path after = app_dir / "render_after.reg";
  ASSERT_TRUE(Export(after));
  EXPECT_EQ(ReadAll(after), ReadAll(before));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kEngineKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kPreMix));
  fs::remove(backup);
  soundboost::ResetSoundBoost();
  platform::Install(nullptr);
}

}  // namespace
}  // namespace nimbo::eqtest
