#include "platform/win32/win32_instance.h"

#include <aclapi.h>
#include <sddl.h>

namespace nimbo::win32 {

namespace {

constexpr wchar_t kMainWindowClass[] = L"TfNimbo";
// Far above any command line; a larger record is not a hand-off.
constexpr DWORD kMaxRecordBytes = 1u << 20;

class Win32InstanceLock final : public platform::InstanceLock {
 public:
  explicit Win32InstanceLock(UniqueHandle mutex) : mutex_(std::move(mutex)) {}

 private:
  UniqueHandle mutex_;
};

// The machine-wide lock's descriptor: owner Administrators, a protected DACL
// that lets only Administrators and SYSTEM in. A standard user can neither
// open it nor make one that passes for it (they cannot name Administrators
// as an object's owner).
constexpr wchar_t kMachineLockSddl[] = L"O:BAD:P(A;;GA;;;BA)(A;;GA;;;SY)";
// The same without naming the owner, for a token that may not name
// Administrators (ERROR_INVALID_OWNER): the object then takes the token's
// default owner, which is Administrators for an elevated administrator.
constexpr wchar_t kMachineLockDaclOnlySddl[] = L"D:P(A;;GA;;;BA)(A;;GA;;;SY)";

bool IsSid(PSID sid, WELL_KNOWN_SID_TYPE type) {
  return sid != nullptr && ::IsValidSid(sid) && ::IsWellKnownSid(sid, type);
}

bool IsAdministration(PSID sid) {
  return IsSid(sid, WinBuiltinAdministratorsSid) || IsSid(sid, WinLocalSystemSid);
}

// A lock that was there already is ours when an administrator made it: its
// owner is Administrators or SYSTEM and its DACL lets no one else in.
bool MadeByAdministrators(HANDLE mutex) {
  LocalSecurityDescriptor descriptor;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  if (::GetSecurityInfo(mutex, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, descriptor.Put()) != ERROR_SUCCESS) {
    return false;
  }
  if (!IsAdministration(owner) || dacl == nullptr) return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(dacl, i, &entry)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;  // a denial only takes rights away
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if (allowed->Mask != 0 && !IsAdministration(const_cast<DWORD*>(&allowed->SidStart))) return false;
  }
  return true;
}

std::string ExecutableName() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  std::wstring_view path(buffer, length);
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash != std::wstring_view::npos) path.remove_prefix(slash + 1);
  return Narrow(path);
}

}  // namespace

Win32InstanceChannel::Win32InstanceChannel(platform::DebugOutput& debug) : debug_(debug) {}

Win32InstanceChannel::~Win32InstanceChannel() {
  if (window_ != nullptr) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
}

std::unique_ptr<platform::InstanceLock> Win32InstanceChannel::Acquire(const std::string& name) {
  const std::wstring wide = Wide(name);
  ::SetLastError(ERROR_SUCCESS);
  UniqueHandle mutex(::CreateMutexW(nullptr, TRUE, wide.c_str()));
  if (!mutex || ::GetLastError() != ERROR_SUCCESS) return nullptr;
  return std::make_unique<Win32InstanceLock>(std::move(mutex));
}

platform::MachineLock Win32InstanceChannel::HoldMachineWide(const std::string& name) {
  platform::MachineLock result;
  const std::wstring wide = L"Global\\" + Wide(name);
  // Not owned: the object itself is the lock, alive while any copy holds a
  // handle, so every copy of every session holds it side by side.
  const auto create = [&wide](const wchar_t* sddl, UniqueHandle& mutex) -> DWORD {
    LocalSecurityDescriptor descriptor;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, descriptor.Put(), nullptr)) {
      return ::GetLastError();
    }
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor.get();
    ::SetLastError(ERROR_SUCCESS);
    mutex.Reset(::CreateMutexW(&attributes, FALSE, wide.c_str()));
    return ::GetLastError();
  };
  UniqueHandle mutex;
  DWORD error = create(kMachineLockSddl, mutex);
  if (!mutex && error == ERROR_INVALID_OWNER) error = create(kMachineLockDaclOnlySddl, mutex);
  if (!mutex) {
    // Made by someone whose DACL keeps us out, or a non-elevated run that
    // may not name Administrators as the owner.
    debug_.Write(ExecutableName() + " : machine-wide lock : " + SystemMessage(error));
    return result;
  }
  if (error == ERROR_ALREADY_EXISTS && !MadeByAdministrators(mutex.get())) {
    debug_.Write(ExecutableName() + " : machine-wide lock : made by someone other than the administrators");
    return result;
  }
  result.state = error == ERROR_ALREADY_EXISTS ? platform::MachineLockState::kOthersRun
                                               : platform::MachineLockState::kFirst;
  result.hold = std::make_unique<Win32InstanceLock>(std::move(mutex));
  return result;
}

bool Win32InstanceChannel::SendToRunningWindow(std::uintptr_t dwData, const std::u16string& text) {
  const HWND window = ::FindWindowW(kMainWindowClass, nullptr);
  if (window == nullptr) return false;
  std::u16string data = text;
  data.push_back(u'\0');
  COPYDATASTRUCT record{};
  record.dwData = static_cast<ULONG_PTR>(dwData);
  record.cbData = static_cast<DWORD>(data.size() * sizeof(char16_t));
  record.lpData = data.data();
  ::SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record));
  return true;
}

void Win32InstanceChannel::Listen(std::function<void(const platform::HandOffRecord&)> handler) {
  if (!handler) return;
  handler_ = std::move(handler);
  if (use_main_window_ || window_ != nullptr) return;
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &WindowProc;
  window_class.hInstance = instance;
  window_class.lpszClassName = kMainWindowClass;
  ::RegisterClassExW(&window_class);
  // Top-level (FindWindowW does not see message-only windows) and never shown.
  window_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, kMainWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              instance, nullptr);
  if (window_ == nullptr) {
    debug_.Write(ExecutableName() + " : Listen : " + SystemMessage(::GetLastError()));
    return;
  }
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

LRESULT Win32InstanceChannel::Receive(const COPYDATASTRUCT* record) {
  if (record == nullptr || !handler_) return 0;
  const DWORD size = record->cbData;
  if (size > kMaxRecordBytes || size % 2 != 0 || (size > 0 && record->lpData == nullptr)) {
    debug_.Write(ExecutableName() + " : WM_COPYDATA : malformed record ignored (dwData " +
                 std::to_string(record->dwData) + ", cbData " + std::to_string(size) + ")");
    return 0;
  }
  platform::HandOffRecord received;
  received.dwData = static_cast<std::uintptr_t>(record->dwData);
  // The text up to its first NUL, but never past the bytes the system
  // copied: a record without its terminator ends at cbData.
  const auto* units = static_cast<const char16_t*>(record->lpData);
  const std::size_t count = size / 2;
  std::size_t length = 0;
  while (length < count && units[length] != u'\0') ++length;
  received.text.assign(units, length);
  handler_(received);
  return 0;
}

LRESULT CALLBACK Win32InstanceChannel::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA) {
    auto* channel = reinterpret_cast<Win32InstanceChannel*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (channel != nullptr) return channel->Receive(reinterpret_cast<const COPYDATASTRUCT*>(lparam));
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace nimbo::win32
