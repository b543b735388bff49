/*
 * Implements the installer's secure-install-folder step. IsSecureInstallFolderCommand checks
 * whether the first command-line argument is the switch, and SecureInstallFolder runs Secure and
 * turns its result into exit code 0 or 1. Secure finds the executable's folder and opens it once
 * without following reparse points. It refuses the folder when it is not a plain directory or when
 * its final path differs from its name. Otherwise it applies the owner and DACL of
 * kInstallFolderSddl through that same handle and records the folder. Every outcome goes to the
 * debugger through Report; Fail also returns false, so each refusal is a single return.
 */
#include "platform/win32/win32_install_folder.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <string>
#include <string_view>

#include "platform/win32/win32_security.h"
#include "platform/win32/win32_util.h"

namespace nimbo::win32 {

namespace {

void Report(const std::string& line) {
  const std::wstring wide = Wide("nimbo : secure install folder : " + line);
  ::OutputDebugStringW(wide.c_str());
}

bool Fail(const std::string& line) {
  Report(line);
  return false;
}

std::wstring ExecutableFolder() {
  std::wstring path(MAX_PATH, L'\0');
  // GetModuleFileNameW truncates and returns the full buffer size when the path does not fit, so
  // length equal to size means retry with double the buffer (260, then 520, and so on).
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  // The folder is everything before the last backslash; a path with no backslash gives an empty
  // string, which Secure reports as an unknown folder.
  const std::size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// Ordinal comparison with case ignored, independent of the user's locale.
bool SameIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

bool Secure() {
  const std::wstring folder = ExecutableFolder();
  if (folder.empty()) return Fail("the program's folder is unknown");
  const std::string named = Narrow(folder);
  const UniqueHandle handle(::CreateFileW(folder.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) return Fail(named + " cannot be opened: " + SystemMessage(::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) {
    return Fail(named + " : " + SystemMessage(::GetLastError()));
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Fail(named + " is a link or no folder, refused");
  }
  // A link above the folder (a junction in its path) leads elsewhere than
  // the name says: what a user could later retarget is refused too.
  const std::wstring final_path = FinalPathOf(handle.get());
  if (final_path.empty() || !SameIgnoringCase(final_path, folder)) {
    return Fail(named + " leads to " + (final_path.empty() ? std::string("an unknown place") : Narrow(final_path)) +
                ", refused");
  }
  LocalSecurityDescriptor wanted;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kInstallFolderSddl, SDDL_REVISION_1, wanted.Put(),
                                                              nullptr)) {
    return Fail(SystemMessage(::GetLastError()));
  }
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  BOOL present = FALSE;
  PACL dacl = nullptr;
  // The owner and DACL are taken out of the parsed descriptor because SetSecurityInfo takes them
  // separately; they point into `wanted`, which must stay alive until the call.
  if (!::GetSecurityDescriptorOwner(wanted.get(), &owner, &defaulted) ||
      !::GetSecurityDescriptorDacl(wanted.get(), &present, &dacl, &defaulted) || !present || dacl == nullptr) {
    return Fail("the descriptor cannot be made");
  }
  // On the opened folder: a link put at the name meanwhile is not followed.
  const DWORD set = ::SetSecurityInfo(
      handle.get(), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, owner, nullptr,
      dacl, nullptr);
  // A failed set is still accepted when SystemKeepsNoFileDescriptors is true, so the folder is
  // recorded anyway.
  if (set != ERROR_SUCCESS && !SystemKeepsNoFileDescriptors()) {
    return Fail(named + " : " + SystemMessage(set));
  }
  // Wine keeps nothing of what was set: the later runs know the folder by
  // the record instead.
  RecordAdminOnlyFolder(folder);
  Report(named + " is administrators-only");
  return true;
}

}  // namespace

bool IsSecureInstallFolderCommand() {
  int count = 0;
  LPWSTR* const arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr) return false;
  // Index 0 is the program itself, so the switch must be exactly the second element, as in
  // `nimbo.exe --secure-install-folder` (count 2).
  const bool selected = count > 1 && std::wstring_view(arguments[1]) == kSecureInstallFolderSwitch;
  ::LocalFree(arguments);
  return selected;
}

int SecureInstallFolder() { return Secure() ? 0 : 1; }

}  // namespace nimbo::win32
