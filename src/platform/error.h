// How a call across the platform seam went, in one vocabulary for every
// backend. Each backend converts its own system's answer at its edge (a
// Windows error code in the win32 backend, errno in the posix one), so
// program logic never compares a system's numbers.
//
// The registry seam keeps the Windows codes (platform/types.h, win_error):
// the product keeps its data in the registry on every system, and its
// iteration protocol (more data, no more items) is part of what it means.
// The COM-shaped seams (audio endpoints, shell links, the taskbar) keep their
// HRESULTs: the log lines print the system's own code and message.
#pragma once

#include <string_view>

namespace nimbo::platform {

enum class Error {
  kOk,
  kNotFound,         // the file, folder, service or program is not there
  kAccessDenied,     // the system refused this caller
  kAlreadyExists,
  kInvalidArgument,
  kNotRunning,       // a service asked to stop is not running
  kAlreadyRunning,   // a service asked to start is running
  kDisabled,         // a service that may not be started
  kTimeout,
  kFailed,           // any other failure
};

constexpr std::string_view ErrorName(Error error) {
  switch (error) {
    case Error::kOk: return "ok";
    case Error::kNotFound: return "not found";
    case Error::kAccessDenied: return "access denied";
    case Error::kAlreadyExists: return "already exists";
    case Error::kInvalidArgument: return "invalid argument";
    case Error::kNotRunning: return "not running";
    case Error::kAlreadyRunning: return "already running";
    case Error::kDisabled: return "disabled";
    case Error::kTimeout: return "timed out";
    case Error::kFailed: return "failed";
  }
  return "failed";
}

// What a Windows error code means at the seam. It lives here, not in the
// win32 backend, because the fake backend speaks Windows codes too (the
// faults it plays are Windows ones) and must read them the same way.
Error ErrorFromWindowsCode(long code);

}  // namespace nimbo::platform
