/*
 * Converts text between UTF-8 and UTF-16 at the edge to Windows calls, turns system error codes
 * into UTF-8 messages and into the seam's error type, and checks at compile time that the seam's
 * portable table of Windows error numbers agrees with the system headers. Wide and Narrow follow
 * one pattern: a sizing call with no output buffer, then a second call into a string of exactly
 * that size. The lengths are passed explicitly, so no terminator is counted or stored. PathText
 * and SystemMessage both go through Narrow.
 */
#include "platform/win32/win32_util.h"

#include <climits>

#include "platform/types.h"

namespace nimbo::win32 {

std::wstring Wide(std::string_view utf8) {
  // An empty input returns before any call, so the conversion function is never asked to size zero
  // characters.
  if (utf8.empty()) return {};
  // The Windows call takes an int length; a longer input gives an empty result, just like a failed
  // conversion.
  if (utf8.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int length = static_cast<int>(utf8.size());
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  // A failed sizing call yields an empty string rather than a partial one; for example "é" is 2
  // UTF-8 bytes and sizes to 1 UTF-16 unit.
  if (needed <= 0) return {};
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), needed);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  // Same int limit as Wide: inputs longer than INT_MAX units come back empty.
  if (utf16.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int length = static_cast<int>(utf16.size());
  const int needed = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string out(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, out.data(), needed, nullptr, nullptr);
  return out;
}

// path.native() is already UTF-16 on Windows, so no code-page conversion happens on the way.
std::string PathText(const std::filesystem::path& path) { return Narrow(path.native()); }

std::string SystemMessage(unsigned long code) {
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its pointer
  // through the buffer argument, hence the cast of &buffer; language 0 lets the system pick the
  // language.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    std::wstring_view view(buffer, length);
    // System messages end with a line break, and sometimes a space before it; all of these are
    // trimmed from the end only.
    while (!view.empty() && (view.back() == L'\n' || view.back() == L'\r' || view.back() == L' ')) {
      view.remove_suffix(1);
    }
    text = Narrow(view);
  }
  // The buffer is released whether or not the text was usable.
  if (buffer != nullptr) ::LocalFree(buffer);
  // Also covers a message that was nothing but trailing whitespace or failed to convert.
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

// The seam's table is portable (the fake backend reads Windows codes too);
// its numbers must be the system's.
namespace we = platform::win_error;
static_assert(we::kSuccess == ERROR_SUCCESS && we::kFileNotFound == ERROR_FILE_NOT_FOUND &&
              we::kPathNotFound == ERROR_PATH_NOT_FOUND && we::kAccessDenied == ERROR_ACCESS_DENIED &&
              we::kInvalidHandle == ERROR_INVALID_HANDLE && we::kInvalidParameter == ERROR_INVALID_PARAMETER &&
              we::kAlreadyExists == ERROR_ALREADY_EXISTS && we::kMoreData == ERROR_MORE_DATA &&
              we::kNoMoreItems == ERROR_NO_MORE_ITEMS && we::kServiceNotActive == ERROR_SERVICE_NOT_ACTIVE &&
              we::kServiceDisabled == ERROR_SERVICE_DISABLED &&
              we::kServiceAlreadyRunning == ERROR_SERVICE_ALREADY_RUNNING &&
              we::kServiceDoesNotExist == ERROR_SERVICE_DOES_NOT_EXIST && we::kKeyDeleted == ERROR_KEY_DELETED &&
              we::kTimeout == ERROR_TIMEOUT);
// A mismatch in either assertion stops the build instead of mapping a code to the wrong error.
static_assert(we::kInvalidDrive == ERROR_INVALID_DRIVE && we::kWriteProtect == ERROR_WRITE_PROTECT &&
              we::kSharingViolation == ERROR_SHARING_VIOLATION && we::kLockViolation == ERROR_LOCK_VIOLATION &&
              we::kBadNetPath == ERROR_BAD_NETPATH && we::kFileExists == ERROR_FILE_EXISTS &&
              we::kInvalidName == ERROR_INVALID_NAME && we::kModNotFound == ERROR_MOD_NOT_FOUND &&
              we::kDirNotEmpty == ERROR_DIR_NOT_EMPTY && we::kFilenameExcedRange == ERROR_FILENAME_EXCED_RANGE &&
              we::kWaitTimeout == WAIT_TIMEOUT && we::kServiceRequestTimeout == ERROR_SERVICE_REQUEST_TIMEOUT &&
              we::kServiceExists == ERROR_SERVICE_EXISTS && we::kPrivilegeNotHeld == ERROR_PRIVILEGE_NOT_HELD);

platform::Error ErrorFromWin32(unsigned long code) {
  // The whole mapping lives in the portable ErrorFromWindowsCode; this only casts to the signed
  // long it takes.
  return platform::ErrorFromWindowsCode(static_cast<long>(code));
}

}  // namespace nimbo::win32
