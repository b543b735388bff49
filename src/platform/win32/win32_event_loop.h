// The main thread's message loop on Windows. Timers and posted work belong to
// a message-only window (HWND_MESSAGE) made on the thread that constructs the
// loop, so they run from any message retrieval on that thread: Run, the
// ProcessMessages of a message-pumping wait, a modal dialog's own loop, or a
// main window's loop. Programs without a window use it as it is; the windowed
// program makes its windows on the same thread and keeps this loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/event_loop.h"
#include "platform/win32/win32_util.h"

namespace nimbo::win32 {

class Win32EventLoop final : public platform::EventLoop {
 public:
  // Makes the message-only window on the calling thread, which becomes the
  // main thread.
  Win32EventLoop();
  ~Win32EventLoop() override;
  Win32EventLoop(const Win32EventLoop&) = delete;
  Win32EventLoop& operator=(const Win32EventLoop&) = delete;

  // GetTickCount.
  std::uint32_t TickCount() override;
  void Sleep(std::uint32_t milliseconds) override;
  // SetTimer on the loop's window while enabled, KillTimer when disabled or
  // destroyed. A timer whose handler is still running (a nested wait inside
  // it) is not fired again until the handler returns.
  std::unique_ptr<platform::Timer> CreateTimer(std::uint32_t interval_ms, std::function<void()> handler) override;
  // PeekMessageW / TranslateMessage / DispatchMessageW until the queue is
  // empty. A WM_QUIT taken here ends the loop (Terminated becomes true).
  void ProcessMessages() override;
  // Queues the work and posts a message to the loop's window.
  void PostToMainThread(std::function<void()> work) override;
  // GetMessageW / DispatchMessageW until Terminate or WM_QUIT.
  void Run() override;
  void Terminate() override;
  bool Terminated() const override;

  // The loop's message-only window.
  HWND window() const;

  struct Core;
  struct TimerState;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace nimbo::win32
