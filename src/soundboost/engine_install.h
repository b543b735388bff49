// The equalizer engine's installation into the audio engine and its teardown:
// unpacking the engine, registering its classes (up to six attempts), the
// backup of the render-device registry, the per-device installation run and
// the audio-service restart that follows. StartSoundBoost,
// InstallOnRenderDevices and UninstallEqualizerEngine are in soundboost.h.
// Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "eqengine/engine_contract.h"

namespace nimbo::soundboost {

inline constexpr std::string_view kAudioKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Audio";
inline constexpr std::string_view kDisableProtectedAudioDG = "DisableProtectedAudioDG";
inline constexpr std::string_view kRenderKeyFullName =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";
inline constexpr std::string_view kBackupFileName = "Audio_Render.Reg";
// The engine library takes the platform's suffix, as the EQ archive names it.
inline constexpr std::string_view kEngineDllName = engine_contract::kLibraryName;
inline constexpr std::string_view kEngineArchiveName = "EQ";
inline constexpr const char* kNoAudioDeviceMessage = "사용 가능 한 Audio 장치가 없습니다.";
inline constexpr int kInstallAttempts = 6;

// The code folder (common::CodeFolder, administrators only) +
// "Audio_Render.Reg"; empty without that folder.
std::filesystem::path BackupFilePath();
// The backup was exported in this run and is there (the close imports only
// such a one, never a file an earlier run or anyone else left).
bool RenderBackupTaken();
// Counts the file at BackupFilePath() as this run's export; the device
// installation run calls it right after its export.
void AdoptRenderBackup();
// The close has used the backup: the next run's first start takes a new one.
void ForgetRenderBackup();

// Exports `key` with the registry editor into `file` and waits until it is
// done, so the backup is complete before any device key changes.
void BackUpRegistryKey(const std::string& file, const std::string& key);
// Unpacks the engine archive into the code folder, replacing what is there
// (an engine still held by the audio service is renamed aside first).
void UnpackEngine();
// One installation attempt: the engine key, the configuration folder and
// config.txt, and (when the engine registered itself) its classes and the
// audio engine setting.
void InstallEqualizerEngine();
// The audio key can be opened for writing and DisableProtectedAudioDG is 1.
bool AudioKeyAllowsEngine();
// DisableProtectedAudioDG, or -1 when it cannot be read as an integer.
std::int32_t ReadDisableProtectedAudioDG();

// Starts the audio-service restart (replacing a finished or earlier one).
void StartAudioServiceRestart();
// Stops the restart thread (its reports stop at once) and waits for it.
void StopAudioServiceRestart();
// A restart thread exists and has not finished.
bool AudioServiceRestartRunning();

// Everything back to the start of a process: the restart thread stopped, the
// device list and its notification client released, the state reset, no host.
void ResetSoundBoost();

}  // namespace nimbo::soundboost
