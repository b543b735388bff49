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

class InstanceChannel {
 public:
  virtual ~InstanceChannel() = default;

  // CreateMutexW(nullptr, TRUE, name) + GetLastError() == 0. Null when another
  // process holds the lock (or the lock cannot be made): the later-start path.
  virtual std::unique_ptr<InstanceLock> Acquire(const std::string& name) = 0;

  // FindWindowW("TfNimbo", nullptr) + SendMessageW(WM_COPYDATA): false when no
  // running window was found. Returns when the receiver has handled the record.
  virtual bool SendToRunningWindow(std::uintptr_t dwData, const std::u16string& text) = 0;

  // The running copy starts receiving; the handler runs on the main thread
  // (from the message loop or any message-pumping wait).
  virtual void Listen(std::function<void(const HandOffRecord&)> handler) = 0;
};

}  // namespace nimbo::platform
