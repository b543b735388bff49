// Engine installation, the device installation run, the teardown, and the
// sound boost's host.
#include "soundboost/engine_install.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "audio/device_inventory.h"
#include "audio/device_list.h"
#include "common/debug_log.h"
#include "common/folders.h"
#include "common/format.h"
#include "common/payloads.h"
#include "common/registry_edit.h"
#include "common/server_dll.h"
#include "common/shared_state.h"
#include "common/system_identity.h"
#include "platform/path_utf8.h"
#include "platform/platform.h"
#include "shell/command_protocol.h"
#include "soundboost/audio_svc_thread.h"
#include "soundboost/equalizer.h"
#include "soundboost/soundboost.h"
#include "soundboost/soundboost_internal.h"

namespace nimbo::soundboost {

// The page protocol's names (shell/command_protocol.h).
using shell::LoadStateScript;

namespace {

using common::WriteDebugLog;
using platform::RegRoot;

SoundBoostHost* g_host = nullptr;
std::unique_ptr<AudioServiceWatcher> g_restart;

using common::Format;

// This run has exported its backup (once, before the first device key
// changed; an earlier file was removed first, so a file there now is this
// run's).
bool g_backup_taken = false;

// The engine is loaded by this elevated program (its registration) and by
// the audio service: it lives in the administrators-only code folder, never
// beside a program a user may have copied anywhere. Empty without that folder.
std::filesystem::path EngineFolder() { return common::CodeFolder(); }

std::string EngineDllPath() {
  const std::filesystem::path folder = EngineFolder();
  return folder.empty() ? std::string() : platform::PathToUtf8(folder / kEngineDllName);
}

// The engine's folder without a trailing separator.
std::string InstallPath() {
  std::string dir = platform::PathToUtf8(EngineFolder());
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
      {engine_contract::kPostMixClsid, engine_contract::kPostMixClassName},
      {engine_contract::kPreMixClsid, engine_contract::kPreMixClassName},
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

void SetHost(SoundBoostHost* host) {
  if (host == g_host) return;
  // The restart thread reports to the host it was started with: it ends
  // before that host may go.
  StopAudioServiceRestart();
  g_host = host;
}

std::filesystem::path BackupFilePath() {
  const std::filesystem::path folder = common::CodeFolder();
  return folder.empty() ? std::filesystem::path() : folder / kBackupFileName;
}

bool RenderBackupTaken() {
  if (!g_backup_taken) return false;
  const std::filesystem::path backup = BackupFilePath();
  return !backup.empty() && platform::Sys().files->FileExists(backup);
}

void AdoptRenderBackup() { g_backup_taken = true; }

void ForgetRenderBackup() { g_backup_taken = false; }

void BackUpRegistryKey(const std::string& file, const std::string& key) {
  std::uint32_t exit_code = 0;
  if (!platform::Sys().shell->ExportRegistryKey(platform::PathFromUtf8(file), key, exit_code)) {
    WriteDebugLog(true, "Export_RegKey : regedit.exe could not be started");
  }
}

void UnpackEngine() {
  const std::filesystem::path folder = EngineFolder();
  if (folder.empty()) return;
  // Always this program's own copy: a file already there is replaced. One
  // the audio service still holds from an earlier run cannot be deleted but
  // can be renamed; the service keeps its copy, the new one takes the name.
  platform::FileSystem& files = *platform::Sys().files;
  const std::filesystem::path dll = folder / kEngineDllName;
  // Without the program's own archive there is nothing to replace it with:
  // the engine already there is kept rather than lost.
  if (platform::Sys().payloads == nullptr || !platform::Sys().payloads->Find(kEngineArchiveName)) {
    WriteDebugLog(true, "Extract_EQ_Resource : the program carries no engine archive; nothing replaced");
    return;
  }
  if (files.FileExists(dll) && !files.DeleteFile(dll)) {
    std::filesystem::path held = dll;
    held += ".old";
    if (!files.MoveFile(dll, held, true)) {
      WriteDebugLog(true, "Extract_EQ_Resource : " + platform::PathToUtf8(dll) + " is in use and cannot be replaced");
    }
  }
  common::ExtractPayloadArchive(kEngineArchiveName, folder, /*replace_existing=*/true, "Extract_EQ_Resource");
}

void InstallEqualizerEngine() {
  try {
    const RegRoot hklm = RegRoot::LocalMachine;
    common::RegWriteStr(hklm, audio::kEngineKey, engine_contract::kInstallPathValue, InstallPath());
    platform::FileSystem& files = *platform::Sys().files;
    // The audio service reads what ConfigPath names: only the code folder's
    // configuration, never a folder beside the program.
    const std::filesystem::path config = ConfigFolder();
    if (config.empty()) throw std::runtime_error("no administrators-only folder for the configuration");
    if (!files.DirectoryExists(config)) files.CreateDirectories(config);
    common::RegWriteStr(hklm, audio::kEngineKey, engine_contract::kConfigPathValue, platform::PathToUtf8(config));
    common::RegWriteStr(hklm, audio::kEngineKey, "EnableTrace", "false");
    const std::string dll = EngineDllPath();
    if (!dll.empty() && common::RegisterServerDll(dll, true)) {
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

std::int32_t ReadDisableProtectedAudioDG() {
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
    WriteDebugLog(false, [&] { return std::string("Get_DisableProtectedAudioDG : ") + e.what(); });
    return -1;
  }
}

bool AudioKeyAllowsEngine() {
  const bool key_ok = common::RegKeyExists(RegRoot::LocalMachine, kAudioKey);
  const std::int32_t disabled_dg = ReadDisableProtectedAudioDG();
  const bool result = key_ok && disabled_dg == 1;
  WriteDebugLog(true, Format("IS_Reg_Audio: %s, Disable_AudioDG: %d, %s", key_ok ? "True" : "False",
                             static_cast<int>(disabled_dg), result ? "True" : "False"));
  return result;
}

void InstallOnRenderDevices() {
  try {
    std::string name;
    std::string device_key;
    if (!audio::FindDefaultRenderDevice(name, device_key)) return;

    // The backup is taken once per run, before the first device key
    // changes. One already in the code folder was left by a run that never
    // closed: it holds the devices as they were before that run installed
    // the engine, so it is kept (an export now would save the engine's own
    // entries as "the user's"). Only administrators write the code folder,
    // and the import still checks every line.
    if (!g_backup_taken) {
      const std::filesystem::path backup = BackupFilePath();
      platform::FileSystem& files = *platform::Sys().files;
      if (!backup.empty() && files.FileExists(backup)) {
        WriteDebugLog(true, "Get_SoundRender_Devices : keeping the backup of a run that never closed");
        AdoptRenderBackup();
      } else if (!backup.empty()) {
        BackUpRegistryKey(platform::PathToUtf8(backup), std::string(kRenderKeyFullName));
        AdoptRenderBackup();
      }
      if (!RenderBackupTaken()) {
        WriteDebugLog(true, "Get_SoundRender_Devices : no backup of the render devices was made");
      }
    }

    json::Value inventory = json::Value::MakeObject();
    inventory.Set("list", json::Value::MakeArray());
    audio::ListRenderDevices("Render", std::string(audio::kRenderKey), inventory);

    const json::Value* list = inventory.Find("list");
    if (list == nullptr) return;
    for (const json::Value& entry : list->Items()) {
      platform::Sys().debug->Write(entry.Compact());
      const std::string id = entry.GetString("deviceid");
      if (State().registered_devices) State().registered_devices->push_back(id);
      audio::InstallDeviceEffects(id);
    }
  } catch (const std::exception& e) {
    const std::string text = std::string("[Get_SoundRender_Devices] - ") + e.what();
    WriteDebugLog(true, text);
    ShowMessage(text);
  }
}

void StartSoundBoost() {
  SoundBoostState& state = State();
  if (state.config_copy) {
    ReportEqualizerState();
    return;
  }
  if (SoundBoostHost* host = CurrentHost()) host->RunPortalScript(LoadStateScript("start"));
  state.config_copy.emplace();
  state.registered_devices.emplace();
  audio::CreateDeviceList(ArmRefresh);
  InstallOnRenderDevices();
  UnpackEngine();

  const platform::EventLoop& loop = *platform::Sys().loop;
  int attempts = 0;
  do {
    InstallEqualizerEngine();
    ++attempts;
  } while (!AudioKeyAllowsEngine() && !loop.Terminated() && attempts < kInstallAttempts);
  if (!AudioKeyAllowsEngine()) ShowMessage(kNoAudioDeviceMessage);

  StartAudioServiceRestart();
}

void UninstallEqualizerEngine() {
  try {
    const RegRoot hklm = RegRoot::LocalMachine;
    const bool windows8 = common::IsWindows8OrLater();
    const std::string dll = EngineDllPath();
    if (windows8 && !dll.empty()) common::RegisterServerDll(dll, false);

    const std::string post = "CLSID\\" + std::string(audio::kPostMixClsid);
    const std::string pre = "CLSID\\" + std::string(audio::kPreMixClsid);
    common::RegDeleteKeyTree(RegRoot::ClassesRoot, post, true);
    common::RegDeleteKeyTree(RegRoot::ClassesRoot, pre, true);
    common::RegDeleteKeyTree(hklm, "SOFTWARE\\Classes\\" + post, true);
    common::RegDeleteKeyTree(hklm, "SOFTWARE\\Classes\\" + pre, true);

    common::RegWriteInt(hklm, kAudioKey, kDisableProtectedAudioDG, 0);
    common::DeleteRegistryValue(hklm, kAudioKey, kDisableProtectedAudioDG);

    if (windows8 && State().registered_devices) {
      constexpr std::string_view kValues[] = {audio::kFxMode, audio::kFxEndpoint, audio::kSfxModes,
                                              audio::kMfxModes, audio::kEfxModes};
      for (const std::string& id : *State().registered_devices) {
        WriteDebugLog(true, "delete key : " + id);
        const std::string fx = std::string(audio::kRenderKey) + "\\" + id + "\\FxProperties";
        for (const std::string_view value : kValues) common::RegDeleteValueDirect(hklm, fx, value);
        audio::RemoveDeviceEffects(id);
      }
    }

    audio::RegisterEffectClasses(false);
    common::RegDeleteKeyTree(hklm, audio::kEngineKey, true);
    const std::filesystem::path equalizer = EqualizerTxtPath();
    if (!equalizer.empty() && !platform::Sys().files->ReplaceFileAtomically(equalizer, "")) {
      throw std::runtime_error("cannot write " + platform::PathToUtf8(equalizer));
    }
  } catch (const std::exception& e) {
    // The close goes on; what is left is restored by the backup import.
    WriteDebugLog(false, [&] { return std::string("Uninit_EqualizerEngine : ") + e.what(); });
  }
}

void ReleaseNotificationClient() { audio::ReleaseNotificationClient(); }

void StartAudioServiceRestart() {
  StopAudioServiceRestart();
  g_restart = std::make_unique<AudioServiceWatcher>();
  if (SoundBoostHost* host = CurrentHost()) {
    g_restart->SetOnAudioSvcInfo([host](const std::string& status) { host->OnAudioSvcInfo(status); });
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
  g_backup_taken = false;
  audio::ResetDeviceList();
  ResetState();
  g_host = nullptr;
}

}  // namespace nimbo::soundboost
