// Engine installation, the device installation run, the teardown, and the
// sound boost's host.
#include "soundboost/engine_install.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "audio/device_inventory.h"
#include "audio/device_list.h"
#include "common/debug_log.h"
#include "common/shared_state.h"
#include "common/toolbox.h"
#include "platform/path_utf8.h"
#include "platform/platform.h"
#include "soundboost/audio_svc_thread.h"
#include "soundboost/equalizer.h"
#include "soundboost/soundboost.h"
#include "soundboost/soundboost_internal.h"

namespace nimbo::soundboost {

namespace {

using common::WriteDebugLog;
using platform::RegRoot;

SoundBoostHost* g_host = nullptr;
std::unique_ptr<TAudioSvcThread> g_restart;

std::string Format(const char* format, auto... args) {
  const int size = std::snprintf(nullptr, 0, format, args...);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  std::snprintf(out.data(), out.size() + 1, format, args...);
  return out;
}

std::string EngineDllPath() { return platform::PathToUtf8(AppDirPath() / kEngineDllName); }

// AppDir without its trailing separator.
std::string InstallPath() {
  std::string dir = common::State().AppDir;
  if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  return dir;
}

// The class registration, post-mix first, in one hive.
void WriteClassRegistration(RegRoot root, std::string_view prefix) {
  struct Class {
    std::string_view clsid;
    std::string_view name;
  };
  constexpr Class kClasses[] = {
      {audio::kPostMixClsid, "MivexEqualizer Post-Mix Class"},
      {audio::kPreMixClsid, "MivexEqualizer Pre-Mix Class"},
  };
  const std::string dll = EngineDllPath();
  for (const Class& c : kClasses) {
    const std::string key = std::string(prefix) + "CLSID\\" + std::string(c.clsid);
    common::RegWriteStr(root, key, "", c.name);
    common::RegWriteStr(root, key + "\\InprocServer32", "", dll);
    common::RegWriteStr(root, key + "\\InprocServer32", "ThreadingModel", "Both");
  }
}

void ShowMessage(const std::string& text) {
  if (platform::Ui* ui = platform::Sys().ui) ui->ShowMessage(text);
}

// Runs on the main thread, posted by the device-change listener.
void ArmRefresh() {
  if (SoundBoostHost* host = CurrentHost()) host->ArmAudioListRefresh();
}

}  // namespace

SoundBoostHost* CurrentHost() { return g_host; }

std::filesystem::path AppDirPath() { return platform::PathFromUtf8(common::State().AppDir); }

void SetHost(SoundBoostHost* host) {
  if (host == g_host) return;
  // The restart thread reports to the host it was started with: it ends
  // before that host may go.
  StopAudioServiceRestart();
  g_host = host;
}

std::filesystem::path BackupFilePath() {
  return platform::Sys().shell->GetTempFolder() / kBackupFileName;
}

void Export_RegKey(const std::string& file, const std::string& key) {
  std::uint32_t exit_code = 0;
  if (!platform::Sys().shell->ExportRegistryKey(platform::PathFromUtf8(file), key, exit_code)) {
    WriteDebugLog(true, "Export_RegKey : regedit.exe could not be started");
  }
}

void Extract_EQ_Resource() {
  common::ExtractPayloadArchive(kEngineArchiveName, AppDirPath(), /*replace_existing=*/false,
                                "Extract_EQ_Resource");
}

void Init_EqualizerEngine() {
  try {
    const RegRoot hklm = RegRoot::LocalMachine;
    common::RegWriteStr(hklm, audio::kEngineKey, "InstallPath", InstallPath());
    platform::FileSystem& files = *platform::Sys().files;
    if (!files.DirectoryExists(ConfigFolder())) files.CreateDirectories(ConfigFolder());
    common::RegWriteStr(hklm, audio::kEngineKey, "ConfigPath", platform::PathToUtf8(ConfigFolder()));
    common::RegWriteStr(hklm, audio::kEngineKey, "EnableTrace", "false");
    if (common::RegisterServerDll(EngineDllPath(), true)) {
      WriteClassRegistration(RegRoot::ClassesRoot, "");
      WriteClassRegistration(hklm, "SOFTWARE\\Classes\\");
      common::RegWriteInt(hklm, kAudioKey, kDisableProtectedAudioDG, 1);
    }
    if (!WriteConfigFile(ConfigTxtPath(), {"Include: equalizer.txt"})) {
      throw std::runtime_error("cannot write " + platform::PathToUtf8(ConfigTxtPath()));
    }
    WriteDebugLog(true, "Init_EqualizerEngine");
  } catch (const std::exception& e) {
    WriteDebugLog(true, std::string("[Init_EqualizerEngine] - ") + e.what());
  }
}

std::int32_t Get_DisableProtectedAudioDG() {
  try {
    platform::Registry& registry = *platform::Sys().registry;
    const std::uint32_t access = platform::reg_access::kRead |
                                 (common::IsWin64() ? platform::reg_access::kWow64_64Key : 0u);
    platform::Registry::Key raw = 0;
    const long opened = registry.OpenKey(RegRoot::LocalMachine, kAudioKey, access, raw);
    if (opened != platform::win_error::kSuccess) {
      throw std::runtime_error(Format("cannot open the audio key (error %ld)", opened));
    }
    const platform::ScopedRegKey key(registry, raw);
    platform::RegValue value;
    const long read = registry.QueryValue(key.get(), kDisableProtectedAudioDG, value);
    if (read != platform::win_error::kSuccess) {
      throw std::runtime_error(Format("cannot read DisableProtectedAudioDG (error %ld)", read));
    }
    if (value.type != platform::RegType::Dword || value.data.size() != 4) {
      throw std::runtime_error("Invalid data type for 'DisableProtectedAudioDG'");
    }
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(value.data[0]) | (static_cast<std::uint32_t>(value.data[1]) << 8) |
        (static_cast<std::uint32_t>(value.data[2]) << 16) |
        (static_cast<std::uint32_t>(value.data[3]) << 24));
  } catch (const std::exception& e) {
    WriteDebugLog(false, std::string("Get_DisableProtectedAudioDG : ") + e.what());
    return -1;
  }
}

bool IS_Reg_Audio() {
  const bool key_ok = common::RegKeyExists(RegRoot::LocalMachine, kAudioKey);
  const std::int32_t disabled_dg = Get_DisableProtectedAudioDG();
  const bool result = key_ok && disabled_dg == 1;
  WriteDebugLog(true, Format("IS_Reg_Audio: %s, Disable_AudioDG: %d, %s", key_ok ? "True" : "False",
                             static_cast<int>(disabled_dg), result ? "True" : "False"));
  return result;
}

void Get_SoundRender_Devices() {
  try {
    std::string name;
    std::string device_key;
    if (!audio::Get_Default_AudioDevice(name, device_key)) return;

    const std::filesystem::path backup = BackupFilePath();
    if (!platform::Sys().files->FileExists(backup)) {
      Export_RegKey(platform::PathToUtf8(backup), std::string(kRenderKeyFullName));
    }

    json::Value inventory = json::Value::MakeObject();
    inventory.Set("list", json::Value::MakeArray());
    audio::Get_Sound_DeviceList("Render", std::string(audio::kRenderKey), inventory);

    const json::Value* list = inventory.Find("list");
    if (list == nullptr) return;
    for (const json::Value& entry : list->Items()) {
      platform::Sys().debug->Write(entry.Compact());
      const std::string id = entry.GetString("deviceid");
      if (State().registered_devices) State().registered_devices->push_back(id);
      audio::APO_Install(id);
    }
  } catch (const std::exception& e) {
    const std::string text = std::string("[Get_SoundRender_Devices] - ") + e.what();
    WriteDebugLog(true, text);
    ShowMessage(text);
  }
}

void SoundBoost_Init() {
  SoundBoostState& state = State();
  if (state.config_copy) {
    Process_Read_Equalizer_Data();
    return;
  }
  if (SoundBoostHost* host = CurrentHost()) host->RunPortalScript("fn_load(\"start\")");
  state.config_copy.emplace();
  state.registered_devices.emplace();
  audio::AudioDevice_List_Create(ArmRefresh);
  Get_SoundRender_Devices();
  Extract_EQ_Resource();

  const platform::EventLoop& loop = *platform::Sys().loop;
  int attempts = 0;
  do {
    Init_EqualizerEngine();
    ++attempts;
  } while (!IS_Reg_Audio() && !loop.Terminated() && attempts < kInstallAttempts);
  if (!IS_Reg_Audio()) ShowMessage(kNoAudioDeviceMessage);

  StartAudioServiceRestart();
}

void Uninit_EqualizerEngine() {
  try {
    const RegRoot hklm = RegRoot::LocalMachine;
    const bool windows8 = common::IsWindows8OrLater();
    if (windows8) common::RegisterServerDll(EngineDllPath(), false);

    const std::string post = "CLSID\\" + std::string(audio::kPostMixClsid);
    const std::string pre = "CLSID\\" + std::string(audio::kPreMixClsid);
    common::RegDeleteKeyTree(RegRoot::ClassesRoot, post, true);
    common::RegDeleteKeyTree(RegRoot::ClassesRoot, pre, true);
    common::RegDeleteKeyTree(hklm, "SOFTWARE\\Classes\\" + post, true);
    common::RegDeleteKeyTree(hklm, "SOFTWARE\\Classes\\" + pre, true);

    common::RegWriteInt(hklm, kAudioKey, kDisableProtectedAudioDG, 0);
    common::Reg_Delete_Balue(hklm, kAudioKey, kDisableProtectedAudioDG);

    if (windows8 && State().registered_devices) {
      constexpr std::string_view kValues[] = {audio::kFxMode, audio::kFxEndpoint, audio::kSfxModes,
                                              audio::kMfxModes, audio::kEfxModes};
      for (const std::string& id : *State().registered_devices) {
        WriteDebugLog(true, "delete key : " + id);
        const std::string fx = std::string(audio::kRenderKey) + "\\" + id + "\\FxProperties";
        for (const std::string_view value : kValues) common::RegDeleteValueDirect(hklm, fx, value);
        audio::APO_RemoveEffects(id);
      }
    }

    audio::APO_Register(false);
    common::RegDeleteKeyTree(hklm, audio::kEngineKey, true);
    if (!platform::Sys().files->ReplaceFileAtomically(EqualizerTxtPath(), "")) {
      throw std::runtime_error("cannot write " + platform::PathToUtf8(EqualizerTxtPath()));
    }
  } catch (const std::exception& e) {
    // The close goes on; what is left is restored by the backup import.
    WriteDebugLog(false, std::string("Uninit_EqualizerEngine : ") + e.what());
  }
}

void ReleaseNotificationClient() { audio::ReleaseNotificationClient(); }

void StartAudioServiceRestart() {
  StopAudioServiceRestart();
  g_restart = std::make_unique<TAudioSvcThread>();
  if (SoundBoostHost* host = CurrentHost()) {
    g_restart->SetOnAudioSvcInfo([host](const std::string& type_) { host->OnAudioSvcInfo(type_); });
  }
  g_restart->Start();
}

void StopAudioServiceRestart() {
  if (!g_restart) return;
  g_restart->DetachReceiver();
  g_restart->Terminate();
  g_restart->WaitFor();
  g_restart.reset();
}

bool AudioServiceRestartRunning() { return g_restart && !g_restart->Finished(); }

void ResetSoundBoost() {
  StopAudioServiceRestart();
  audio::ResetDeviceList();
  ResetState();
  g_host = nullptr;
}

}  // namespace nimbo::soundboost
