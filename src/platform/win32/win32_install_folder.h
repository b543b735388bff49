// `nimbo.exe --secure-install-folder`: the installer's step that makes the
// folder the program was installed into administrators-only, whatever folder
// the installer was told to use (/D=). It runs before the installer copies
// anything but the program itself, and again at every upgrade.
#pragma once

namespace nimbo::win32 {

// The first command-line argument that selects the step.
inline constexpr wchar_t kSecureInstallFolderSwitch[] = L"--secure-install-folder";

// The descriptor the install folder gets: owner Administrators; a protected
// DACL (nothing inherited from a folder above that a user may change),
// inherited by what is put in it: Administrators and SYSTEM full control,
// Users read and execute.
inline constexpr wchar_t kInstallFolderSddl[] = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";

// The process's command line (GetCommandLineW) selects the step.
bool IsSecureInstallFolderCommand();

// Opens this executable's folder once (FILE_FLAG_OPEN_REPARSE_POINT,
// FILE_FLAG_BACKUP_SEMANTICS), refuses it when it is no plain folder (a link
// or another reparse point) or when its final path is not the path it was
// named by (a link above it), and sets kInstallFolderSddl on that handle
// (SetSecurityInfo, PROTECTED_DACL_SECURITY_INFORMATION). Each step is
// reported on the debugger output. The exit code: 0 when the folder now has
// the descriptor (on a system that keeps no file descriptors, wine, when the
// rest passed), 1 otherwise.
int SecureInstallFolder();

}  // namespace nimbo::win32
