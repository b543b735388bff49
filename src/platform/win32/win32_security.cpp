#include "platform/win32/win32_security.h"

#include <aclapi.h>
#include <exdisp.h>
#include <sddl.h>
#include <shlobj.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shobjidl.h>
#include <winioctl.h>

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "platform/text.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_util.h"

namespace nimbo::win32 {

namespace fs = std::filesystem;

namespace {

// Rights that let their holder change what a folder holds or who may.
constexpr ACCESS_MASK kChangeRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_WRITE_DATA | FILE_APPEND_DATA |
                                      FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                      GENERIC_ALL;
// Above the folder, adding an entry changes nothing of ours; removing or
// renaming one, or taking the folder over, does.
constexpr ACCESS_MASK kAncestorRights = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

// "NT SERVICE\TrustedInstaller", the owner of the system's own folders.
constexpr wchar_t kTrustedInstallerSid[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

struct WellKnown {
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  BYTE system[SECURITY_MAX_SID_SIZE];
  PSID trusted_installer = nullptr;
  WellKnown() {
    DWORD size = sizeof administrators;
    ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size);
    size = sizeof system;
    ::CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size);
    ::ConvertStringSidToSidW(kTrustedInstallerSid, &trusted_installer);
  }
  ~WellKnown() {
    if (trusted_installer != nullptr) ::LocalFree(trusted_installer);
  }
  WellKnown(const WellKnown&) = delete;
  WellKnown& operator=(const WellKnown&) = delete;

  bool IsAdministration(PSID sid, bool with_trusted_installer) const {
    if (sid == nullptr || !::IsValidSid(sid)) return false;
    return ::EqualSid(sid, const_cast<BYTE*>(administrators)) || ::EqualSid(sid, const_cast<BYTE*>(system)) ||
           (with_trusted_installer && trusted_installer != nullptr && ::EqualSid(sid, trusted_installer));
  }
};

const WellKnown& Sids() {
  static const WellKnown sids;
  return sids;
}

// Whether a DACL lets anyone but the administration hold one of `rights` on
// the object itself (entries that only pass down to children are left out).
bool DaclGrantsOthers(PACL dacl, ACCESS_MASK rights, bool with_trusted_installer) {
  if (dacl == nullptr) return true;  // no DACL: everyone has every right
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(dacl, i, &entry)) return true;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    switch (header->AceType) {
      case ACCESS_DENIED_ACE_TYPE:
      case ACCESS_DENIED_OBJECT_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
        continue;  // a denial only takes rights away
      case ACCESS_ALLOWED_ACE_TYPE: {
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        if ((allowed->Mask & rights) == 0) continue;
        if (!Sids().IsAdministration(const_cast<DWORD*>(&allowed->SidStart), with_trusted_installer)) return true;
        continue;
      }
      default: {
        // Any other kind of allow entry: its mask follows the header in
        // every layout; one that gives a change right counts against it.
        const auto* mask = reinterpret_cast<const ACCESS_MASK*>(header + 1);
        if ((*mask & rights) != 0) return true;
      }
    }
  }
  return false;
}

// Opens a folder itself, for reading its attributes and security: a link or
// mount point at the name is opened as that, never followed. Without
// FILE_SHARE_DELETE unless `let_rename`: while the handle is open nobody can
// rename, delete or swap the folder (and one a user already holds open for
// deleting cannot be opened: refused, not judged by name instead).
UniqueHandle OpenFolderItself(const fs::path& folder, bool let_rename) {
  return UniqueHandle(::CreateFileW(folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | (let_rename ? FILE_SHARE_DELETE : 0), nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// A folder, and no link, mount point or other reparse point.
bool IsPlainFolder(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Owner and DACL of the object a handle holds.
bool ReadSecurity(HANDLE handle, LocalSecurityDescriptor& descriptor, PSID& owner, PACL& dacl) {
  owner = nullptr;
  dacl = nullptr;
  return ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                           nullptr, &dacl, nullptr, descriptor.Put()) == ERROR_SUCCESS;
}

// Whether the administration owns the object and no one else may change it.
bool OnlyAdministrationChanges(HANDLE handle, ACCESS_MASK rights) {
  LocalSecurityDescriptor descriptor;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  return ReadSecurity(handle, descriptor, owner, dacl) && Sids().IsAdministration(owner, true) &&
         !DaclGrantsOthers(dacl, rights, true);
}

}  // namespace

// The final path of what a handle holds ("C:\Program Files\Nimbo"): links,
// mount points and substituted drives above it resolved. Empty for a
// network folder or when the system cannot name it.
std::wstring FinalPathOf(HANDLE handle) {
  std::wstring path(1024, L'\0');
  DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length >= path.size()) {
    path.resize(length + 1);
    length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  if (length == 0 || length >= path.size()) return {};
  path.resize(length);
  constexpr std::wstring_view kLong = L"\\\\?\\";
  if (path.compare(0, kLong.size(), kLong) == 0) path.erase(0, kLong.size());
  // "UNC\server\share\...": a network folder.
  if (path.compare(0, 4, L"UNC\\") == 0) return {};
  return path;
}

namespace {

bool IsLocalFixedDriveRoot(const std::wstring& final_path) {
  if (final_path.size() < 3 || final_path[1] != L':' || final_path[2] != L'\\') return false;
  const std::wstring root = final_path.substr(0, 3);
  return ::GetDriveTypeW(root.c_str()) == DRIVE_FIXED;
}

std::wstring ParentOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos) return {};
  if (slash == 2) return path.size() > 3 ? path.substr(0, 3) : std::wstring();  // "C:\x" -> "C:\"
  return path.substr(0, slash);
}

}  // namespace

// Wine keeps no security descriptor on files: whatever a folder was made
// with, every later process reads back an owner and DACL made up from the
// Unix permissions, so the descriptor check below can never pass for a folder
// an earlier process made. There (and only there: Windows' ntdll has no such
// export) the folder's identity, recorded under HKEY_LOCAL_MACHINE by the
// process that made it, stands in for the descriptor. A folder someone else
// made at the name has another identity and is still set aside.
bool SystemKeepsNoFileDescriptors() {
  static const bool wine = [] {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

namespace {

constexpr std::string_view kMadeFoldersKey = "SOFTWARE\\Nimbo\\AdminOnlyFolders";

// Volume and file index of a plain folder ("" when it cannot be opened): a
// folder put at the name in place of ours differs. (Wine takes the creation
// time from the inode's change time, so that cannot be part of it.)
std::string FolderIdentity(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return {};
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return {};
  }
  char text[64];
  std::snprintf(text, sizeof text, "%08lx-%08lx%08lx", info.dwVolumeSerialNumber, info.nFileIndexHigh,
                info.nFileIndexLow);
  return text;
}

// The value name of a folder: its absolute path, case folded as the file
// system folds it.
std::string MadeFolderValueName(const fs::path& folder) {
  fs::path normal = fs::absolute(folder).lexically_normal();
  // "C:\Games\Nimbo\" (the program's folder as the shell gives it) is the
  // same folder as "C:\Games\Nimbo".
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  std::wstring name = normal.wstring();
  if (!name.empty()) ::CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
  return Narrow(name);
}

std::string FolderIdentity(const fs::path& folder) {
  const UniqueHandle handle(::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                          nullptr));
  return handle ? FolderIdentity(handle.get()) : std::string();
}

void RecordMadeFolder(const fs::path& folder) {
  if (!SystemKeepsNoFileDescriptors()) return;
  const std::string identity = FolderIdentity(folder);
  if (identity.empty()) return;
  Win32Registry registry;
  platform::Registry::Key key = 0;
  if (registry.CreateKey(platform::RegRoot::LocalMachine, kMadeFoldersKey, key) != ERROR_SUCCESS) return;
  const platform::ScopedRegKey closer(registry, key);
  registry.SetValue(key, MadeFolderValueName(folder), platform::RegType::Sz, platform::RegSzBytes(identity));
}

// `handle` holds the folder at `folder`.
bool IsRecordedMadeFolder(const fs::path& folder, HANDLE handle) {
  if (!SystemKeepsNoFileDescriptors()) return false;
  const std::string identity = FolderIdentity(handle);
  if (identity.empty()) return false;
  Win32Registry registry;
  platform::Registry::Key key = 0;
  if (registry.OpenKey(platform::RegRoot::LocalMachine, kMadeFoldersKey, platform::reg_access::kQueryValue, key) !=
      ERROR_SUCCESS) {
    return false;
  }
  const platform::ScopedRegKey closer(registry, key);
  platform::RegValue stored;
  return registry.QueryValue(key, MadeFolderValueName(folder), stored) == ERROR_SUCCESS &&
         stored.type == platform::RegType::Sz && platform::RegSzText(stored.data) == identity;
}

// Whether a final path lies inside the system's program folders ("C:\Program
// Files", "C:\Program Files (x86)"), as the shell names them: never from the
// environment.
bool IsInsideProgramFolders(const std::wstring& final_path) {
  for (const int csidl : {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86}) {
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder))) continue;
    const std::wstring root = std::wstring(folder) + L"\\";
    if (final_path.size() > root.size() &&
        ::CompareStringOrdinal(final_path.c_str(), static_cast<int>(root.size()), root.c_str(),
                               static_cast<int>(root.size()), TRUE) == CSTR_EQUAL) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool RestrictDllSearchToSystemFolder() {
  // Looked up by address: Windows 7 has it only with KB2533623.
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  const auto set_default = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (set_default != nullptr && set_default(LOAD_LIBRARY_SEARCH_SYSTEM32)) return true;
  // Without it, at least the current folder leaves the search.
  ::SetDllDirectoryW(L"");
  return false;
}

std::optional<fs::path> ResolveAdminOnlyFolder(const fs::path& folder) {
  // One handle for the type, the owner, the DACL and the final path: what
  // is judged is what is named afterwards, and it stays in place meanwhile.
  const UniqueHandle handle = OpenFolderItself(folder, false);
  if (!handle || !IsPlainFolder(handle.get())) return std::nullopt;
  const std::wstring final_path = FinalPathOf(handle.get());
  if (final_path.empty() || !IsLocalFixedDriveRoot(final_path)) return std::nullopt;
  if (SystemKeepsNoFileDescriptors()) {
    // No descriptor there to read, on the folder or above it: a folder an
    // administrator's run of ours secured and recorded, or one inside the
    // system's program folders (which Windows gives only administrators),
    // stands in for the check. Any other folder, a user's Downloads say,
    // still holds no code.
    if (IsRecordedMadeFolder(folder, handle.get()) || IsInsideProgramFolders(final_path)) return fs::path(final_path);
    return std::nullopt;
  }
  if (!OnlyAdministrationChanges(handle.get(), kChangeRights)) return std::nullopt;
  // The folders above the final path: none is a link (the path is final),
  // and each must keep its entries where they are.
  for (std::wstring current = ParentOf(final_path); !current.empty(); current = ParentOf(current)) {
    const UniqueHandle above = OpenFolderItself(current, true);
    if (!above || !OnlyAdministrationChanges(above.get(), kAncestorRights)) return std::nullopt;
  }
  return fs::path(final_path);
}

void RecordAdminOnlyFolder(const fs::path& folder) { RecordMadeFolder(folder); }

bool PrepareAdminOnlyFolder(const fs::path& folder) {
  LocalSecurityDescriptor wanted;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminOnlyFolderSddl, SDDL_REVISION_1, wanted.Put(),
                                                              nullptr)) {
    return false;
  }
  SECURITY_ATTRIBUTES attributes{static_cast<DWORD>(sizeof(SECURITY_ATTRIBUTES)), wanted.get(), FALSE};
  if (::CreateDirectoryW(folder.c_str(), &attributes)) {
    RecordMadeFolder(folder);
    return true;
  }
  if (::GetLastError() != ERROR_ALREADY_EXISTS) return false;

  // Something is there already. ProgramData lets any user make folders, so
  // it is ours only when it is a plain folder that the administration owns
  // and only the administration may change, with nothing inherited: all
  // read on one handle, which keeps the folder from being swapped for a
  // link between the steps. One a user holds open so that it cannot be
  // opened this way is not ours either.
  {
    const UniqueHandle handle = OpenFolderItself(folder, false);
    bool trusted = handle && IsPlainFolder(handle.get());
    if (trusted) {
      LocalSecurityDescriptor descriptor;
      PSID owner = nullptr;
      PACL dacl = nullptr;
      SECURITY_DESCRIPTOR_CONTROL control = 0;
      DWORD revision = 0;
      trusted = (ReadSecurity(handle.get(), descriptor, owner, dacl) &&
                 ::GetSecurityDescriptorControl(descriptor.get(), &control, &revision) &&
                 (control & SE_DACL_PROTECTED) != 0 && Sids().IsAdministration(owner, false) &&
                 !DaclGrantsOthers(dacl, kChangeRights, false)) ||
                IsRecordedMadeFolder(folder, handle.get());
    }
    if (trusted) return true;
  }

  // Renamed aside (the parent's administrators may), never used or entered.
  fs::path aside = folder;
  aside += L".untrusted-" + std::to_wstring(::GetTickCount64());
  if (!::MoveFileExW(folder.c_str(), aside.c_str(), 0)) return false;
  if (!::CreateDirectoryW(folder.c_str(), &attributes)) return false;
  RecordMadeFolder(folder);
  return true;
}

bool IsOnFixedDisk(const fs::path& path) {
  const std::wstring text = path.wstring();
  if (text.size() < 3 || text[1] != L':' || (text[2] != L'\\' && text[2] != L'/')) return false;
  const std::wstring drive = text.substr(0, 2);
  const std::wstring root = drive + L"\\";
  if (::GetDriveTypeW(root.c_str()) != DRIVE_FIXED) return false;
  // A substituted drive names a folder ("\??\C:\Users\..."), not a disk.
  wchar_t device[MAX_PATH] = {};
  if (::QueryDosDeviceW(drive.c_str(), device, MAX_PATH) == 0) return false;
  if (std::wstring_view(device).rfind(L"\\??\\", 0) == 0) return false;
  // A disk on a plug-in bus (a USB hard disk reports DRIVE_FIXED too).
  const std::wstring volume = L"\\\\.\\" + drive;
  const UniqueHandle handle(::CreateFileW(volume.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
  if (handle) {
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    STORAGE_DEVICE_DESCRIPTOR descriptor{};
    DWORD returned = 0;
    if (::DeviceIoControl(handle.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &descriptor,
                          sizeof descriptor, &returned, nullptr) &&
        returned >= offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) + sizeof descriptor.BusType) {
      switch (descriptor.BusType) {
        case BusTypeUsb:
        case BusType1394:
        case BusTypeSd:
        case BusTypeMmc:
          return false;
        default:
          break;
      }
    }
  }
  return true;
}

fs::path SystemProgram(std::wstring_view name) {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return fs::path(name);
  return fs::path(folder) / name;
}

fs::path WindowsProgram(std::wstring_view name) {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = ::GetWindowsDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return fs::path(name);
  return fs::path(folder) / name;
}

HRESULT ShellExecuteAsDesktopUser(const std::wstring& file, const std::wstring& parameters, const wchar_t* verb,
                                  int show) {
  ComApartment apartment;
  ComRef<IShellWindows> windows;
  HRESULT hr = ::CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                  windows.PutVoid());
  if (FAILED(hr)) return hr;
  VARIANT location;
  ::VariantInit(&location);
  location.vt = VT_I4;
  location.lVal = CSIDL_DESKTOP;
  VARIANT empty;
  ::VariantInit(&empty);
  long window = 0;
  ComRef<IDispatch> desktop;
  hr = windows->FindWindowSW(&location, &empty, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, desktop.Put());
  if (hr == S_FALSE || !desktop) return FAILED(hr) ? hr : E_NOINTERFACE;  // no desktop shell runs
  if (FAILED(hr)) return hr;
  ComRef<IServiceProvider> provider;
  if (FAILED(hr = desktop.As(provider))) return hr;
  ComRef<IShellBrowser> browser;
  if (FAILED(hr = provider->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.PutVoid()))) return hr;
  ComRef<IShellView> view;
  if (FAILED(hr = browser->QueryActiveShellView(view.Put()))) return hr;
  if (!view) return E_NOINTERFACE;
  ComRef<IDispatch> background;
  if (FAILED(hr = view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.PutVoid()))) return hr;
  ComRef<IShellFolderViewDual> folder_view;
  if (FAILED(hr = background.As(folder_view))) return hr;
  ComRef<IDispatch> application;
  if (FAILED(hr = folder_view->get_Application(application.Put()))) return hr;
  ComRef<IShellDispatch2> shell;
  if (FAILED(hr = application.As(shell))) return hr;

  BSTR file_text = ::SysAllocString(file.c_str());
  VARIANT args;
  ::VariantInit(&args);
  args.vt = VT_BSTR;
  args.bstrVal = ::SysAllocString(parameters.c_str());
  VARIANT directory;
  ::VariantInit(&directory);
  directory.vt = VT_BSTR;
  directory.bstrVal = ::SysAllocString(L"");
  VARIANT operation;
  ::VariantInit(&operation);
  operation.vt = VT_BSTR;
  operation.bstrVal = ::SysAllocString(verb);
  VARIANT show_value;
  ::VariantInit(&show_value);
  show_value.vt = VT_I4;
  show_value.lVal = show;
  hr = shell->ShellExecute(file_text, args, directory, operation, show_value);
  ::SysFreeString(file_text);
  ::VariantClear(&args);
  ::VariantClear(&directory);
  ::VariantClear(&operation);
  return hr;
}

bool MakeFolderPrivate(const fs::path& folder) {
  LocalSecurityDescriptor wanted;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kPrivateFolderSddl, SDDL_REVISION_1, wanted.Put(),
                                                              nullptr)) {
    return false;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(wanted.get(), &present, &dacl, &defaulted) || !present || dacl == nullptr) {
    return false;
  }
  // Set on what was opened: a link put at the name is not followed.
  const UniqueHandle handle(::CreateFileW(folder.c_str(), READ_CONTROL | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!handle || !::GetFileInformationByHandle(handle.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return false;
  }
  const DWORD set = ::SetSecurityInfo(handle.get(), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, dacl, nullptr);
  return set == ERROR_SUCCESS || SystemKeepsNoFileDescriptors();
}

}  // namespace nimbo::win32
