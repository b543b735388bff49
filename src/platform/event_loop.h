// The main thread's message loop, its timers and the clock (GetMessage /
// DispatchMessage, SetTimer, GetTickCount, Sleep, PostMessage on Windows).
// The fake backend drives all of it from a virtual clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace nimbo::platform {

// A VCL-style timer: disabled at creation; while enabled it fires every
// interval on the main thread until disabled.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void SetInterval(std::uint32_t milliseconds) = 0;
  virtual std::uint32_t Interval() const = 0;
  // Enabling an enabled timer restarts its interval (as the VCL does when the
  // interval changes); disabling a disabled one does nothing.
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
};

class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // GetTickCount: milliseconds, wraps at 2^32.
  virtual std::uint32_t TickCount() = 0;
  // Sleep: blocks the calling thread (any thread).
  virtual void Sleep(std::uint32_t milliseconds) = 0;

  // SetTimer owner: the handler runs on the main thread.
  virtual std::unique_ptr<Timer> CreateTimer(std::uint32_t interval_ms,
                                             std::function<void()> handler) = 0;

  // PeekMessage / DispatchMessage until the queue is empty: runs due timers,
  // posted work, hand-offs, web-view events. Main thread only.
  virtual void ProcessMessages() = 0;
  // PostMessageW to the main window: callable from any thread; the work runs
  // on the main thread after the message being handled.
  virtual void PostToMainThread(std::function<void()> work) = 0;

  // GetMessage / DispatchMessage until Terminate has been asked for.
  virtual void Run() = 0;
  // Application.Terminate / PostQuitMessage: Run returns once the current
  // handler is done. Callable from any thread.
  virtual void Terminate() = 0;
  // Application.Terminated: readable from any thread.
  virtual bool Terminated() const = 0;
};

}  // namespace nimbo::platform
