// Single-instance lock and the hand-off channel between a later start and
// the running window (named mutex + FindWindowW + WM_COPYDATA on Windows; a
// lock file and a local socket elsewhere). The record is the same everywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace nimbo::platform {

// COPYDATASTRUCT as the receiver sees it.
struct HandOffRecord {
  std::uintptr_t dwData = 0;
  std::u16string text;  // lpData up to its first NUL (cbData is not consulted)
};

class InstanceLock {
 public:
  virtual ~InstanceLock() = default;  // held until the process ends
};

// What the machine-wide lock says about the other copies of the program.
enum class MachineLockState {
  kFirst,       // this call made it: no other copy runs on this machine
  kOthersRun,   // it was there, made by an administrator: another copy runs
  kUntrusted,   // it is there but someone else made it (or it cannot be read):
                // whether a copy runs cannot be told
};

struct MachineLock {
  MachineLockState state = MachineLockState::kUntrusted;
  // Held while the caller runs (kFirst, kOthersRun): the lock lasts as long
  // as any copy holds it. Null for kUntrusted.
  std::unique_ptr<InstanceLock> hold;
};

class InstanceChannel {
 public:
  virtual ~InstanceChannel() = default;

  // CreateMutexW(nullptr, TRUE, name) + GetLastError() == 0. Null when another
  // process holds the lock (or the lock cannot be made): the later-start path.
  virtual std::unique_ptr<InstanceLock> Acquire(const std::string& name) = 0;

  // The lock every running copy holds, whatever its session and product
  // name, that only administrators can make: on Windows the mutex
  // "Global\<name>" made with CreateMutexW and a protected DACL (Administrators
  // and SYSTEM only, owner Administrators); one that is there already is
  // opened and trusted only when its owner is Administrators or SYSTEM and its
  // DACL lets no one else in (GetSecurityInfo on the handle). Elsewhere a
  // lock file shared by every copy, in the single-instance folder.
  // The session-local lock above stays what the hand-off relies on; this one
  // is what "a copy still runs" is decided by.
  virtual MachineLock HoldMachineWide(const std::string& name) = 0;

  // FindWindowW("TfNimbo", nullptr) + SendMessageW(WM_COPYDATA): false when no
  // running window was found. Returns when the receiver has handled the record.
  virtual bool SendToRunningWindow(std::uintptr_t dwData, const std::u16string& text) = 0;

  // The running copy starts receiving; the handler runs on the main thread
  // (from the message loop or any message-pumping wait).
  virtual void Listen(std::function<void(const HandOffRecord&)> handler) = 0;
};

}  // namespace nimbo::platform
