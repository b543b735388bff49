// The render-device registry backup that the close sequence imports again.
// The file sits in the user's temporary folder, where any program of that
// user can rewrite it, but it is imported by this elevated program; so before
// the import every key the file names must lie under the render-device key.
#pragma once

#include <string>
#include <string_view>

namespace nimbo::shell {

inline constexpr std::string_view kRenderDevicesKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";

// The backup file's name in the temporary folder.
inline constexpr std::string_view kRenderBackupFileName = "Audio_Render.Reg";

struct BackupCheck {
  bool ok = false;
  std::string reason;  // why the file is refused (empty when ok)
};

// Checks the raw file bytes. Registry editor files are UTF-16LE with a byte
// order mark; a file without it is read as 8-bit text, as the registry editor
// also would. Every line that starts with "[" (after leading blanks) names a
// key ("[-" a deletion); each must be the render-device key or lie below it
// (compared without regard to ASCII case). Text that cannot be read this way
// is refused.
BackupCheck CheckRenderBackup(std::string_view file_bytes);

}  // namespace nimbo::shell
