// Single instance and hand-off on Windows: a named mutex, FindWindowW by the
// main window's class "TfNimbo" and WM_COPYDATA.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/instance.h"
#include "platform/system.h"
#include "platform/win32/win32_util.h"

namespace nimbo::win32 {

class Win32InstanceChannel final : public platform::InstanceChannel {
 public:
  // Malformed records are reported on debug.
  explicit Win32InstanceChannel(platform::DebugOutput& debug);
  ~Win32InstanceChannel() override;
  Win32InstanceChannel(const Win32InstanceChannel&) = delete;
  Win32InstanceChannel& operator=(const Win32InstanceChannel&) = delete;

  // CreateMutexW(nullptr, TRUE, name); the lock when GetLastError() is 0.
  std::unique_ptr<platform::InstanceLock> Acquire(const std::string& name) override;
  // CreateMutexW(protected DACL: Administrators and SYSTEM, owner
  // Administrators; not owned) "Global\<name>"; one that was there is
  // trusted after GetSecurityInfo on its handle (owner Administrators or
  // SYSTEM, no allow entry for anyone else). Any failure is logged on debug
  // and is kUntrusted.
  platform::MachineLock HoldMachineWide(const std::string& name) override;
  // FindWindowW("TfNimbo", nullptr) + SendMessageW(WM_COPYDATA) with cbData
  // (units + 1) x 2 and the text NUL-terminated.
  bool SendToRunningWindow(std::uintptr_t dwData, const std::u16string& text) override;
  // Keeps the handler. Unless the program's own main window receives the
  // messages (UseMainWindow), makes a hidden top-level window of class
  // "TfNimbo" on the calling (main) thread for a later start to find.
  void Listen(std::function<void(const platform::HandOffRecord&)> handler) override;

  // The windowed program's main window is of class "TfNimbo" and hands every
  // WM_COPYDATA to Receive: no window of the channel's own is made.
  void UseMainWindow() { use_main_window_ = true; }
  // A WM_COPYDATA's record, checked and handed to the handler (on the
  // receiving window's thread, while the sender waits). The text is read
  // within cbData and up to its first NUL; a record whose cbData is odd,
  // too large or larger than zero with no data is logged and ignored.
  // Always 0, the message's result.
  LRESULT Receive(const COPYDATASTRUCT* record);

  // The hidden receiving window, when one was made.
  HWND window() const { return window_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  platform::DebugOutput& debug_;
  std::function<void(const platform::HandOffRecord&)> handler_;
  bool use_main_window_ = false;
  HWND window_ = nullptr;
};

}  // namespace nimbo::win32
