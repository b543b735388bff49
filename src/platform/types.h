// Small value types shared by the platform interfaces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbo::platform {

// Windows error codes that the interfaces report (same numbers as winerror.h),
// so that the win32 backend passes them through unchanged.
namespace win_error {
inline constexpr long kSuccess = 0;            // ERROR_SUCCESS
inline constexpr long kFileNotFound = 2;       // ERROR_FILE_NOT_FOUND
inline constexpr long kPathNotFound = 3;       // ERROR_PATH_NOT_FOUND
inline constexpr long kAccessDenied = 5;       // ERROR_ACCESS_DENIED
inline constexpr long kInvalidHandle = 6;      // ERROR_INVALID_HANDLE
inline constexpr long kInvalidParameter = 87;  // ERROR_INVALID_PARAMETER
inline constexpr long kAlreadyExists = 183;    // ERROR_ALREADY_EXISTS
inline constexpr long kMoreData = 234;         // ERROR_MORE_DATA
inline constexpr long kNoMoreItems = 259;      // ERROR_NO_MORE_ITEMS
inline constexpr long kServiceNotActive = 1062;  // ERROR_SERVICE_NOT_ACTIVE
inline constexpr long kServiceDisabled = 1058;   // ERROR_SERVICE_DISABLED
inline constexpr long kServiceAlreadyRunning = 1056;  // ERROR_SERVICE_ALREADY_RUNNING
inline constexpr long kServiceDoesNotExist = 1060;    // ERROR_SERVICE_DOES_NOT_EXIST
inline constexpr long kKeyDeleted = 1018;      // ERROR_KEY_DELETED
inline constexpr long kTimeout = 1460;         // ERROR_TIMEOUT
// Further codes that only matter for what they mean at the seam
// (platform::ErrorFromWindowsCode).
inline constexpr long kInvalidDrive = 15;           // ERROR_INVALID_DRIVE
inline constexpr long kWriteProtect = 19;           // ERROR_WRITE_PROTECT
inline constexpr long kSharingViolation = 32;       // ERROR_SHARING_VIOLATION
inline constexpr long kLockViolation = 33;          // ERROR_LOCK_VIOLATION
inline constexpr long kBadNetPath = 53;             // ERROR_BAD_NETPATH
inline constexpr long kFileExists = 80;             // ERROR_FILE_EXISTS
inline constexpr long kInvalidName = 123;           // ERROR_INVALID_NAME
inline constexpr long kModNotFound = 126;           // ERROR_MOD_NOT_FOUND
inline constexpr long kDirNotEmpty = 145;           // ERROR_DIR_NOT_EMPTY
inline constexpr long kFilenameExcedRange = 206;    // ERROR_FILENAME_EXCED_RANGE
inline constexpr long kWaitTimeout = 258;           // WAIT_TIMEOUT
inline constexpr long kServiceRequestTimeout = 1053;  // ERROR_SERVICE_REQUEST_TIMEOUT
inline constexpr long kServiceExists = 1073;        // ERROR_SERVICE_EXISTS
inline constexpr long kPrivilegeNotHeld = 1314;     // ERROR_PRIVILEGE_NOT_HELD
}  // namespace win_error

// HRESULT values used where a COM call is mirrored.
namespace hresult {
inline constexpr std::int32_t kOk = 0;                                        // S_OK
inline constexpr std::int32_t kFalse = 1;                                     // S_FALSE
inline constexpr std::int32_t kNotImpl = static_cast<std::int32_t>(0x80004001);   // E_NOTIMPL
inline constexpr std::int32_t kNoInterface = static_cast<std::int32_t>(0x80004002);  // E_NOINTERFACE
inline constexpr std::int32_t kFail = static_cast<std::int32_t>(0x80004005);      // E_FAIL
inline constexpr std::int32_t kAccessDenied = static_cast<std::int32_t>(0x80070005);  // E_ACCESSDENIED
}  // namespace hresult

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Same layout and meaning as the Windows RECT: right and bottom are exclusive.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// ShowWindow / ShellExecuteW nShowCmd values.
enum class ShowCommand : int { Hide = 0, Normal = 1, Show = 5 };

using Bytes = std::vector<std::uint8_t>;

}  // namespace nimbo::platform
