// The Windows programs and command lines behind the platform's intent calls
// (Services::RestartAudioService, Shell::ExportRegistryKey, ...): what the
// Windows backend runs and what the fake records, so both say the same.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nimbo::platform::system_commands {

// Services::RestartAudioService. /D first: without it cmd.exe runs the
// commands under HKEY_CURRENT_USER\Software\Microsoft\Command Processor\AutoRun
// (a value any user sets for themselves) before ours, and the restart runs
// elevated.
inline constexpr std::string_view kAudioRestartProgram = "cmd.exe";
inline constexpr std::string_view kAudioRestartParameters =
    "/D /C net.exe stop \"audiosrv\" && net.exe start \"audiosrv\"";
// The same with net.exe named by `net_program` (the Windows backend passes
// its full path); one with a blank is quoted, and /S keeps cmd.exe from
// reading those quotes as its own.
std::string AudioRestartParameters(std::string_view net_program);

// Services::StopAudioServiceAndDependents.
inline constexpr std::string_view kAudioStopProgram = "net.exe";
inline constexpr std::string_view kAudioStopParameters = "stop Audiosrv /y";

// Shell::ExportRegistryKey / ImportRegistryFile.
inline constexpr std::string_view kRegistryEditor = "regedit.exe";
// /e "FILE" "KEY" (the file in UTF-8).
std::string RegistryExportParameters(const std::filesystem::path& file, std::string_view key);
// /s "FILE"
std::string RegistryImportParameters(const std::filesystem::path& file);

// Shell::OpenExternalBrowser.
inline constexpr std::string_view kExternalBrowser = "Chrome.exe";

}  // namespace nimbo::platform::system_commands
