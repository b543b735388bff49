#include "platform/error.h"

#include "platform/types.h"

namespace nimbo::platform {

Error ErrorFromWindowsCode(long code) {
  namespace we = win_error;
  switch (code) {
    case we::kSuccess:
      return Error::kOk;
    case we::kFileNotFound:
    case we::kPathNotFound:
    case we::kInvalidDrive:
    case we::kBadNetPath:
    case we::kServiceDoesNotExist:
    case we::kModNotFound:
      return Error::kNotFound;
    case we::kAccessDenied:
    case we::kSharingViolation:
    case we::kLockViolation:
    case we::kPrivilegeNotHeld:
    case we::kWriteProtect:
    case we::kDirNotEmpty:
      return Error::kAccessDenied;
    case we::kFileExists:
    case we::kAlreadyExists:
    case we::kServiceExists:
      return Error::kAlreadyExists;
    case we::kInvalidParameter:
    case we::kInvalidName:
    case we::kInvalidHandle:
    case we::kFilenameExcedRange:
      return Error::kInvalidArgument;
    case we::kServiceNotActive:
      return Error::kNotRunning;
    case we::kServiceAlreadyRunning:
      return Error::kAlreadyRunning;
    case we::kServiceDisabled:
      return Error::kDisabled;
    case we::kServiceRequestTimeout:
    case we::kWaitTimeout:
    case we::kTimeout:
      return Error::kTimeout;
    default:
      return Error::kFailed;
  }
}

}  // namespace nimbo::platform
